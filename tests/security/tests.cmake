# The attacks run both programs on the demo product and distribution.
target_link_libraries(test_security PRIVATE kzdemo_diskettes kzdemo_lib)
target_compile_definitions(test_security PRIVATE KZARC_EXE="$<TARGET_FILE:kzarc>")
add_dependencies(test_security kzarc)
