# Installs Nordic's DFU host (npm ci of this folder's lock file) into DEST, a copy of SOURCE in
# the build tree, so that the checkout stays clean. Run with cmake -P at build time.
#   -DSOURCE=folder of package.json  -DDEST=install folder  -DSTAMP=file written on success
# A failure does not stop the build: it is left in DEST/install-error.txt, which the
# conformance test shows as its failure, and the install is tried again on the next build.
file(REMOVE "${STAMP}" "${DEST}/install-error.txt")
file(MAKE_DIRECTORY "${DEST}")
file(COPY "${SOURCE}/package.json" "${SOURCE}/package-lock.json" "${SOURCE}/.npmrc"
          "${SOURCE}/flash.js" "${SOURCE}/no-serialport"
     DESTINATION "${DEST}")

find_program(NPM_PROGRAM npm)
if(NOT NPM_PROGRAM)
    set(error "npm was not found on PATH; scripts/setup installs nodejs and npm")
else()
    execute_process(COMMAND "${NPM_PROGRAM}" ci --no-audit --no-fund
                    WORKING_DIRECTORY "${DEST}"
                    RESULT_VARIABLE result
                    OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        set(error "${NPM_PROGRAM} ci --no-audit --no-fund in ${DEST} failed (${result}):\n${output}")
    endif()
endif()

if(DEFINED error)
    file(WRITE "${DEST}/install-error.txt" "${error}\n")
    message(WARNING "Nordic's DFU host is not installed, tst_conformance will fail: ${error}")
else()
    file(WRITE "${STAMP}" "installed\n")
endif()
