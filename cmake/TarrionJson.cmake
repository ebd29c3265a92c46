# tarrion_json_string(<out> <text>): TEXT as a JSON string, quoted, with
# what JSON asks to be escaped escaped, for string(JSON SET) and for
# documents written whole. Plain string operations, which CMake 3.18
# (Debian 11) has too.
function(tarrion_json_string out text)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(REPLACE "\n" "\\n" text "${text}")
    string(REPLACE "\r" "\\r" text "${text}")
    string(REPLACE "\t" "\\t" text "${text}")
    set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()
