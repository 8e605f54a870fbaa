# Copies the example scenes and the models they use into the page's dist/
# folder, with an index the page lists them from: { "scenes": [...], "files": [...] },
# paths relative to the examples folder. Run with -DEXAMPLES=<dir> -DDEST=<dir>.
file(GLOB scenes RELATIVE ${EXAMPLES} ${EXAMPLES}/scenes/*.json)
file(GLOB_RECURSE files RELATIVE ${EXAMPLES} ${EXAMPLES}/scenes/* ${EXAMPLES}/models/*)
list(FILTER files EXCLUDE REGEX "\\.md$")
list(SORT scenes)
list(SORT files)
file(REMOVE_RECURSE ${DEST})
foreach(name IN LISTS files)
  configure_file(${EXAMPLES}/${name} ${DEST}/${name} COPYONLY)
endforeach()
list(JOIN scenes "\", \"" scene_list)
list(JOIN files "\", \"" file_list)
file(WRITE ${DEST}/index.json "{\"scenes\": [\"${scene_list}\"], \"files\": [\"${file_list}\"]}\n")
