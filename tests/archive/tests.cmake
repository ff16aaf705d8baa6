# The archive tests check our decoder against StormLib's coder and build archives with the
# archive writer.
target_link_libraries(test_archive PRIVATE kzarc_writer)
