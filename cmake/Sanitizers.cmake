# ORVIK_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer on every target of the
# project (product, emulated world, tests). Any finding ends the process with an error.

if(ORVIK_SANITIZE)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        message(FATAL_ERROR "ORVIK_SANITIZE needs GCC or Clang")
    endif()
    set(_orvik_sanitize_flags
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_compile_options(${_orvik_sanitize_flags})
    add_link_options(${_orvik_sanitize_flags})
    message(STATUS "Sanitizers: ${_orvik_sanitize_flags}")
endif()
