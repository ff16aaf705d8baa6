# The tool tests run the built demo builder.
target_compile_definitions(test_tools PRIVATE KZDEMO_EXE="$<TARGET_FILE:kzdemo>")
add_dependencies(test_tools kzdemo)

# ./build.sh --help lists every verb and variant.
add_test(NAME Tools.BuildHelpListsEveryVerb
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/build_help.sh ${CMAKE_SOURCE_DIR})
