# The private-profile reading rules and UTF-8 widening, plain C++: the dialog
# reads Config.ini with them and the desk program its ini files.
include_guard(GLOBAL)
add_library(velcaro_profile STATIC
  ${CMAKE_CURRENT_LIST_DIR}/PrivateProfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WideText.cpp)
target_include_directories(velcaro_profile PUBLIC ${CMAKE_CURRENT_LIST_DIR})
