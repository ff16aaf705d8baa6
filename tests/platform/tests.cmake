# The installation from diskette images installs the demo distribution.
target_link_libraries(test_platform PRIVATE kzdemo_diskettes)

# cmake --install puts both programs and their manual pages in place; the pages render.
add_test(NAME Install.ProgramsAndManualPages
         COMMAND ${CMAKE_SOURCE_DIR}/man/check.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
