# The installation tests build program archives with the archive writer.
target_link_libraries(test_driver PRIVATE kzarc_writer)
