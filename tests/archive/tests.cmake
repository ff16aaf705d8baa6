# The archive tests check our decoder against StormLib's coder and build archives with the
# archive writer.
target_link_libraries(test_archive PRIVATE kzarc_writer)
# The command-line tests run the archive tool itself.
target_compile_definitions(test_archive PRIVATE KZARC_EXE="$<TARGET_FILE:kzarc>")
add_dependencies(test_archive kzarc)
