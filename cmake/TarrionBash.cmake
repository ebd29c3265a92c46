# tarrion_bash_quote(<out> <text>): TEXT as one word of bash, for the files
# that makepkg sources (the PKGBUILD and makepkg.conf): in single quotes,
# inside which bash takes every character as itself, each single quote
# closed, escaped and opened again ('\''). A newline stops CMake, naming the
# text: makepkg writes each value as one line of the package's .PKGINFO,
# where it would end the field and begin another.
function(tarrion_bash_quote out text)
    if(text MATCHES "\n")
        string(REPLACE "\n" "\\n" shown "${text}")
        message(FATAL_ERROR "[${shown}] holds a newline, which no field of the Arch Linux "
            "package's .PKGINFO can hold: it cannot be quoted for makepkg's bash")
    endif()
    string(REPLACE "'" "'\\''" text "${text}")
    set(${out} "'${text}'" PARENT_SCOPE)
endfunction()
