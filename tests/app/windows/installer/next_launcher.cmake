# The next version's launcher for the installer's tests: IN with MARK appended (after the image, which
# the system never reads).
get_filename_component(folder ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
file(COPY_FILE ${IN} ${OUT})
file(APPEND ${OUT} "next version ${MARK}\n")
