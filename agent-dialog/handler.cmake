# The dialog's agent handler: plain C++ without Qt, so that its threaded
# test also builds where the programs are not (the ThreadSanitizer build).
include_guard(GLOBAL)
add_library(velcaro_handler STATIC ${CMAKE_CURRENT_LIST_DIR}/TXVAgengHandler.cpp)
target_include_directories(velcaro_handler PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(velcaro_handler PUBLIC zntcore)
