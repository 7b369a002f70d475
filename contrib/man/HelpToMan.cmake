# Writes a manual page from a program's own help texts, so that the page says what --help says.
# cmake -DPROGRAM=path -DNAME=name -DSUMMARY=text -DOUT=file [-DCOMMANDS=a;b] [-DVERSION=v]
#       -P HelpToMan.cmake
# With COMMANDS, each command's "PROGRAM <command> --help" becomes a subsection.

function(help_of out)
  execute_process(COMMAND ${PROGRAM} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${ARGN}: exit code ${rc}")
  endif()
  # roff: backslashes and hyphens are escaped, a line starting with "." or "'" is protected.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(TOUPPER "${NAME}" upper)
set(page ".TH ${upper} 1 \"\" \"dkfstat ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\n${NAME} \\- ${SUMMARY}\n")
help_of(usage --help)
string(APPEND page ".SH DESCRIPTION\n.nf\n${usage}.fi\n")
if(COMMANDS)
  string(APPEND page ".SH COMMANDS\n")
  foreach(command IN LISTS COMMANDS)
    help_of(text ${command} --help)
    string(APPEND page ".SS ${command}\n.nf\n${text}.fi\n")
  endforeach()
endif()
string(APPEND page ".SH SEE ALSO\ndkfstat(1), dkfstat\\-cli(1), dkf\\-sim(1)\n")
file(WRITE "${OUT}" "${page}")
