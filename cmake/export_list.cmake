# The library's exports as its public header declares them, the one place
# they are written: every function declared WINDOWPLAY_API, and those of
# them the header declares only off Windows (its `#if !defined(_WIN32)`
# block). The linker's lists (exports/windowplay.map, exports/windowplay.def)
# are checked against it when the build is configured, and the shared
# library's symbols against it by its test.

# Sets OUT_VAR to the first group of each match of REGEX in TEXT.
function(wp_matched_names regex text out_var)
  string(REGEX MATCHALL "${regex}" matches "${text}")
  set(names)
  foreach(m IN LISTS matches)
    string(REGEX REPLACE "${regex}" "\\1" name "${m}")
    list(APPEND names ${name})
  endforeach()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# Sets ALL_VAR to every exported name and LINUX_VAR to the Linux-only ones, sorted.
function(wp_header_exports header all_var linux_var)
  file(READ "${header}" text)
  set(decl "WINDOWPLAY_API[^;{}()]*WINDOWPLAY_CALL[ \t\r\n]+([A-Za-z_][A-Za-z0-9_]*)[ \t\r\n]*\\(")
  wp_matched_names("${decl}" "${text}" all)

  set(linux)
  string(FIND "${text}" "#if !defined(_WIN32)" start)
  if(NOT start EQUAL -1)
    string(SUBSTRING "${text}" ${start} -1 rest)
    string(FIND "${rest}" "#endif" end)
    string(SUBSTRING "${rest}" 0 ${end} block)
    wp_matched_names("${decl}" "${block}" linux)
  endif()
  if(NOT all)
    message(FATAL_ERROR "${header}: no WINDOWPLAY_API function found")
  endif()
  list(SORT all)
  list(SORT linux)
  set(${all_var} ${all} PARENT_SCOPE)
  set(${linux_var} ${linux} PARENT_SCOPE)
endfunction()

# Fails unless the names NAMES_VAR lists are exactly EXPECTED_VAR's, saying
# which are missing and which are extra.
function(wp_require_same_exports what names_var expected_var)
  set(names ${${names_var}})
  set(expected ${${expected_var}})
  list(SORT names)
  list(SORT expected)
  if(NOT names STREQUAL expected)
    set(missing ${expected})
    set(extra ${names})
    if(names)
      list(REMOVE_ITEM missing ${names})
    endif()
    if(expected)
      list(REMOVE_ITEM extra ${expected})
    endif()
    string(REPLACE ";" " " missing "${missing}")
    string(REPLACE ";" " " extra "${extra}")
    message(FATAL_ERROR "${what} differs from the exports of include/windowplay.h: "
      "missing [${missing}], extra [${extra}]")
  endif()
endfunction()

# Checks the version script (global: names) and the .def file (EXPORTS
# names) against the header: the .map lists every export, the .def all but
# the Linux-only ones.
function(wp_check_export_lists header map def)
  wp_header_exports("${header}" all linux)
  set(windows ${all})
  if(linux)
    list(REMOVE_ITEM windows ${linux})
  endif()

  # The names between "global:" and "local:".
  file(READ "${map}" text)
  string(REGEX MATCH "global:[^}]*local:" global "${text}")
  string(REGEX REPLACE "^global:|local:$" "" global "${global}")
  wp_matched_names("([A-Za-z_][A-Za-z0-9_]*)" "${global}" names)
  wp_require_same_exports("${map}" names all)

  file(STRINGS "${def}" lines)
  set(names)
  set(in_exports FALSE)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ";.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "EXPORTS")
      set(in_exports TRUE)
    elseif(in_exports AND line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      list(APPEND names ${line})
    endif()
  endforeach()
  wp_require_same_exports("${def}" names windows)
endfunction()
