# The zip for Windows, run by the windows_zip target (cmake -P): both programs without their
# debugging data, the manual pages as HTML, LICENSE, the example collection and
# README-windows.txt, the texts with CR LF line ends, in NAME.zip beside the folder NAME.
#   -DSOURCE=<tree> -DSTAGE=<folder NAME> -DSTRIP=<strip> -DMANDOC=<mandoc>
#   -DBEX60=<bex60.exe> -DBEX60X=<bex60x.exe>
foreach(variable SOURCE STAGE STRIP MANDOC BEX60 BEX60X)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "windows-zip.cmake needs -D${variable}=")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/examples)

foreach(program ${BEX60} ${BEX60X})
  get_filename_component(name ${program} NAME)
  execute_process(COMMAND ${STRIP} -o ${STAGE}/${name} ${program} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# Text for Notepad: CR LF line ends.
function(copy_as_windows_text from to)
  file(READ ${from} text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${to} "${text}")
endfunction()
copy_as_windows_text(${SOURCE}/LICENSE ${STAGE}/LICENSE.txt)
copy_as_windows_text(${SOURCE}/docs/README-windows.txt ${STAGE}/README-windows.txt)

# bex60x(1) is bex60(1); the pages link to each other by their names.
foreach(page bex60.1 bex.cfg.5)
  string(REGEX REPLACE "\\.[1-9]$" "" name ${page})
  execute_process(COMMAND ${MANDOC} -T html -O man=%N.html ${SOURCE}/docs/${page}
                  OUTPUT_FILE ${STAGE}/${name}.html COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The collection's files hold exact bytes (CR LF already, code page 437): copied as they are.
file(COPY ${SOURCE}/examples/collection DESTINATION ${STAGE}/examples)

get_filename_component(folder ${STAGE} DIRECTORY)
get_filename_component(name ${STAGE} NAME)
file(REMOVE ${folder}/${name}.zip)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${name}.zip --format=zip ${name}
                WORKING_DIRECTORY ${folder} COMMAND_ERROR_IS_FATAL ANY)
