# Runs the web interface's build: `npm ci` when node_modules is missing, then
# `npm run build`. Called by the build with -DWEB_DIR and -DNPM.
if(NOT EXISTS ${WEB_DIR}/node_modules)
  execute_process(COMMAND ${NPM} ci WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
  endif()
endif()
execute_process(COMMAND ${NPM} run build WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${WEB_DIR}")
endif()
