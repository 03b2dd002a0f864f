# Puts the JavaScript package together (run by web/CMakeLists.txt with cmake -P):
# the JavaScript face (kelpix-api.js) becomes the ES module kelpix.js over the loader
# kelpix-core.js, and, with the loader that holds the wasm, the classic script kelpix.classic.js.
file(MAKE_DIRECTORY ${OUT})
file(READ ${SOURCE}/kelpix-api.js API)
file(READ ${ESM}/kelpix.js ESM_LOADER)
file(READ ${CLASSIC}/kelpix.js CLASSIC_LOADER)

# The loader of the ES module, under its own name; it finds kelpix.wasm beside itself.
file(WRITE ${OUT}/kelpix-core.js "${ESM_LOADER}")
file(COPY_FILE ${ESM}/kelpix.wasm ${OUT}/kelpix.wasm)

set(HEAD "// kelpix ${VERSION}: STI images in JavaScript (WebAssembly). See README.md.\n")
file(WRITE ${OUT}/kelpix.js "${HEAD}import createKelpixCore from \"./kelpix-core.js\";\n\nconst wasmUrl = new URL(\"./kelpix.wasm\", import.meta.url);\n\n${API}\nexport { init, KelpixError };\n")
file(WRITE ${OUT}/kelpix.classic.js "${HEAD}var kelpix = (function () {\n\"use strict\";\n${CLASSIC_LOADER}\nconst wasmUrl = null;\n\n${API}\nreturn { init, KelpixError };\n})();\n")

configure_file(${SOURCE}/package.json.in ${OUT}/package.json @ONLY)
file(COPY_FILE ${SOURCE}/kelpix.d.ts ${OUT}/kelpix.d.ts)
file(COPY_FILE ${SOURCE}/README.md ${OUT}/README.md)
file(COPY_FILE ${ROOT}/LICENSE ${OUT}/LICENSE)
