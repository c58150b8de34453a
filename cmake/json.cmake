# json_string(VAR TEXT): TEXT as a JSON string, quotes included, for texts
# not of this project's making (the publisher, the description): a quote, a
# backslash or a control character in them would otherwise end the string
# or the document.
function(json_string var text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${var} "\"${text}\"" PARENT_SCOPE)
endfunction()
