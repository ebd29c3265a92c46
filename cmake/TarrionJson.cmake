# tarrion_json_string(<out> <text>): TEXT as a JSON string, quoted, with
# what JSON asks to be escaped escaped: the quote, the backslash and every
# character below U+0020. For string(JSON SET) and for documents written
# whole. Plain string operations, which CMake 3.18 (Debian 11) has too.
function(tarrion_json_string out text)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(REPLACE "\n" "\\n" text "${text}")
    string(REPLACE "\r" "\\r" text "${text}")
    string(REPLACE "\t" "\\t" text "${text}")
    # The rest as \u00XX. CMake's strings hold no NUL.
    foreach(code RANGE 1 31)
        string(ASCII ${code} control)
        math(EXPR high "${code} / 16")
        math(EXPR low "${code} % 16")
        string(SUBSTRING "0123456789abcdef" ${low} 1 low)
        string(REPLACE "${control}" "\\u00${high}${low}" text "${text}")
    endforeach()
    set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()
