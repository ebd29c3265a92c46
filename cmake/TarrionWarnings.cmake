# tarrion_warnings(target): the warnings every target of the project builds
# with. CI turns them into errors with CMAKE_COMPILE_WARNING_AS_ERROR.
function(tarrion_warnings target)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE
            -Wall -Wextra -Wpedantic
            -Wconversion -Wsign-conversion -Wshadow -Wcast-qual
            -Wold-style-cast -Wformat=2 -Wundef -Wmissing-declarations)
    endif()
endfunction()
