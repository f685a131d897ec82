# Tree store against std::multimap, and named-table lookups.
add_executable(containers_bench ${CMAKE_CURRENT_SOURCE_DIR}/containers_bench.cpp)
target_link_libraries(containers_bench PRIVATE crawlmere_lib benchmark::benchmark benchmark::benchmark_main)
target_include_directories(containers_bench PRIVATE ${PROJECT_SOURCE_DIR})
