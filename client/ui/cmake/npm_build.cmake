# Runs the web interface's build: `npm ci` when node_modules is missing or older
# than package-lock.json (npm records what it installed in
# node_modules/.package-lock.json), then `npm run build`. Called by the build
# with -DWEB_DIR and -DNPM.
set(installed ${WEB_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${installed} OR ${WEB_DIR}/package-lock.json IS_NEWER_THAN ${installed})
  execute_process(COMMAND ${NPM} ci WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
  endif()
  # The web tests (web/scripts/test.sh) take this install as theirs rather than
  # installing again.
  file(SHA256 ${WEB_DIR}/package-lock.json lock_sha256)
  file(WRITE ${WEB_DIR}/node_modules/.qv-lock-sha256 "${lock_sha256}\n")
endif()
execute_process(COMMAND ${NPM} run build WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${WEB_DIR}")
endif()
