// The library's one copy of stb_image's code: PNG and JPEG for textures (and
// for glTF's embedded images), Radiance HDR for environment maps. Every
// other file includes <stb/stb_image.h> for the declarations alone.
//
// The JPEG decoder's SSE2 paths give the same bits as its plain C ones (the
// header promises it, and WebAssembly builds use the latter), and the HDR
// decoder scales each 8-bit mantissa by a power of two, which is exact.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_HDR
#define STBI_FAILURE_USERMSG
#include <stb/stb_image.h>
