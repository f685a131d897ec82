# Local-name mapping and URL parsing benchmarks.
add_executable(url_bench ${CMAKE_CURRENT_SOURCE_DIR}/url_bench.cpp)
target_link_libraries(url_bench PRIVATE crawlmere_lib benchmark::benchmark benchmark::benchmark_main)
target_include_directories(url_bench PRIVATE ${PROJECT_SOURCE_DIR})
