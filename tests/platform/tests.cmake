# The installation from diskette images packs its distribution with the archive writer.
target_link_libraries(test_platform PRIVATE kzarc_writer)
