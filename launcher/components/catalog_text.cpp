// The compiled-in component catalogue.
//
// The release catalogue lists the official installers the downloads server holds below
// /componentes/. Their SHA-256 digests are not published with this source yet: every file
// carries QUENMAR_UNPUBLISHED_SHA256 in their place, an all-zero digest that no file has, so a
// release build refuses every download as an integrity failure until the real digests of the
// served files are written in. The sizes are the real ones.
//
// The test build compiles in a small catalogue instead, whose installers are the stand-ins in
// tests/peers/components/files/ that the tests serve through the stand-in community server;
// its digests are those files' own (a unit test keeps them in step).
#include "quenmar/launcher/components/catalog.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "quenmar/security/file_system.hpp"

namespace quenmar::launcher::components {

std::string_view test_catalog_text() {
  static constexpr std::string_view text =
      R"json({
  "version": 1,
  "components": [
    {
      "id": "runtime-a",
      "name": "Runtime A",
      "required": true,
      "description": "Bibliotecas de prueba en la carpeta del sistema.",
      "detect": {
        "kind": "systemFiles",
        "files": [
          "a1.dll",
          "a2.dll"
        ],
        "minVersion": "14.40.33810"
      },
      "files": [
        {
          "path": "runtime-a/setup-a.exe",
          "size": 573,
          "sha256": "259e2c646368e17301f7fdba080ef696eb62fec92b5f615262a34f5cace8a0af"
        }
      ],
      "install": {
        "run": "runtime-a/setup-a.exe",
        "args": [
          "/passive",
          "/norestart"
        ]
      }
    },
    {
      "id": "runtime-b",
      "name": "Runtime B",
      "required": false,
      "description": "Ensamblado side-by-side de prueba.",
      "detect": {
        "kind": "sideBySide",
        "assembly": "quenmar.test.crt",
        "dll": "b.dll",
        "minVersion": "2.0.1.7"
      },
      "files": [
        {
          "path": "runtime-b/setup-b.exe",
          "size": 596,
          "sha256": "d6e15fc8502109ccda792ea7e98a3bd9709630eb6d5df7e69f86e4d208a23d1b"
        },
        {
          "path": "runtime-b/data-b.cab",
          "size": 65,
          "sha256": "b44c35b6e4f815e71b3181285a5247020b3f96d5c83fc2e96f54a987d279f990"
        }
      ],
      "install": {
        "run": "runtime-b/setup-b.exe",
        "args": [
          "/q"
        ]
      }
    },
    {
      "id": "runtime-c",
      "name": "Runtime C",
      "required": false,
      "description": "",
      "detect": {
        "kind": "systemFiles",
        "files": [
          "c.dll"
        ],
        "minVersion": null
      },
      "files": [
        {
          "path": "runtime-c/setup-c.exe",
          "size": 506,
          "sha256": "8147c81d51611fd44b2b28ce52f0b17a5ebda93fadfcb7fdcf7674bddcabada7"
        }
      ],
      "install": {
        "run": "runtime-c/setup-c.exe",
        "args": []
      }
    }
  ]
})json";
  return text;
}

#define QUENMAR_UNPUBLISHED_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"

std::string_view release_catalog_text() {
  static constexpr std::string_view text =
      R"json({
  "version": 1,
  "components": [
    {
      "id": "vc2005-x86",
      "name": "Visual C++ 2005",
      "required": false,
      "description": "Para mods y plugins .asi antiguos.",
      "detect": {
        "kind": "sideBySide",
        "assembly": "microsoft.vc80.crt",
        "dll": "msvcr80.dll",
        "minVersion": "8.0.50727.6195"
      },
      "files": [
        {
          "path": "vcredist/vcredist2005_x86.exe",
          "size": 2707352,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        }
      ],
      "install": {
        "run": "vcredist/vcredist2005_x86.exe",
        "args": [
          "/q"
        ]
      }
    },
    {
      "id": "vc2008-x86",
      "name": "Visual C++ 2008",
      "required": false,
      "description": "Para mods y plugins .asi.",
      "detect": {
        "kind": "sideBySide",
        "assembly": "microsoft.vc90.crt",
        "dll": "msvcr90.dll",
        "minVersion": "9.0.30729.6161"
      },
      "files": [
        {
          "path": "vcredist/vcredist2008_x86.exe",
          "size": 4479832,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        }
      ],
      "install": {
        "run": "vcredist/vcredist2008_x86.exe",
        "args": [
          "/qb"
        ]
      }
    },
    {
      "id": "vc2010-x86",
      "name": "Visual C++ 2010",
      "required": true,
      "description": "Lo necesita el cliente de Quenmar.",
      "detect": {
        "kind": "systemFiles",
        "files": [
          "msvcr100.dll",
          "msvcp100.dll"
        ],
        "minVersion": "10.0.40219.325"
      },
      "files": [
        {
          "path": "vcredist/vcredist2010_x86.exe",
          "size": 8990552,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        }
      ],
      "install": {
        "run": "vcredist/vcredist2010_x86.exe",
        "args": [
          "/passive",
          "/norestart"
        ]
      }
    },
    {
      "id": "vc2012-x86",
      "name": "Visual C++ 2012",
      "required": false,
      "description": "Para mods y plugins .asi.",
      "detect": {
        "kind": "systemFiles",
        "files": [
          "msvcr110.dll",
          "msvcp110.dll"
        ],
        "minVersion": "11.0.51106.1"
      },
      "files": [
        {
          "path": "vcredist/vcredist2012_x86.exe",
          "size": 6554576,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        }
      ],
      "install": {
        "run": "vcredist/vcredist2012_x86.exe",
        "args": [
          "/passive",
          "/norestart"
        ]
      }
    },
    {
      "id": "vc2013-x86",
      "name": "Visual C++ 2013",
      "required": false,
      "description": "Para mods y plugins .asi.",
      "detect": {
        "kind": "systemFiles",
        "files": [
          "msvcr120.dll",
          "msvcp120.dll"
        ],
        "minVersion": "12.0.40664.0"
      },
      "files": [
        {
          "path": "vcredist/vcredist2013_x86.exe",
          "size": 6510136,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        }
      ],
      "install": {
        "run": "vcredist/vcredist2013_x86.exe",
        "args": [
          "/passive",
          "/norestart"
        ]
      }
    },
    {
      "id": "vc14-x86",
      "name": "Visual C++ 2015-2026 (v14)",
      "required": true,
      "description": "Lo necesitan el chat de voz y los plugins modernos.",
      "detect": {
        "kind": "systemFiles",
        "files": [
          "vcruntime140.dll",
          "msvcp140.dll"
        ],
        "minVersion": "14.51.36247.0"
      },
      "files": [
        {
          "path": "vcredist/vc_redist_v14_x86_14.51.36247.exe",
          "size": 6941536,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        }
      ],
      "install": {
        "run": "vcredist/vc_redist_v14_x86_14.51.36247.exe",
        "args": [
          "/install",
          "/passive",
          "/norestart"
        ]
      }
    },
    {
      "id": "directx9",
      "name": "DirectX 9.0c (junio 2010)",
      "required": true,
      "description": "Bibliotecas d3dx9 que usan SA-MP, el chat de voz y los mods gráficos.",
      "detect": {
        "kind": "systemFiles",
        "files": [
          "d3dx9_24.dll",
          "d3dx9_25.dll",
          "d3dx9_26.dll",
          "d3dx9_27.dll",
          "d3dx9_28.dll",
          "d3dx9_29.dll",
          "d3dx9_30.dll",
          "d3dx9_31.dll",
          "d3dx9_32.dll",
          "d3dx9_33.dll",
          "d3dx9_34.dll",
          "d3dx9_35.dll",
          "d3dx9_36.dll",
          "d3dx9_37.dll",
          "d3dx9_38.dll",
          "d3dx9_39.dll",
          "d3dx9_40.dll",
          "d3dx9_41.dll",
          "d3dx9_42.dll",
          "d3dx9_43.dll",
          "D3DCompiler_42.dll",
          "D3DCompiler_43.dll",
          "xinput1_1.dll",
          "xinput1_2.dll",
          "xinput1_3.dll"
        ],
        "minVersion": null
      },
      "files": [
        {
          "path": "directx9/DXSETUP.exe",
          "size": 517976,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/DSETUP.dll",
          "size": 95576,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/dsetup32.dll",
          "size": 1566040,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/dxupdate.cab",
          "size": 97152,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/dxdllreg_x86.cab",
          "size": 44624,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/Feb2005_d3dx9_24_x86.cab",
          "size": 1013225,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/Apr2005_d3dx9_25_x86.cab",
          "size": 1078962,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/Jun2005_d3dx9_26_x86.cab",
          "size": 1064925,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/Aug2005_d3dx9_27_x86.cab",
          "size": 1077644,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/Dec2005_d3dx9_28_x86.cab",
          "size": 1079456,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/Feb2006_d3dx9_29_x86.cab",
          "size": 1084720,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/Apr2006_d3dx9_30_x86.cab",
          "size": 1115221,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/OCT2006_d3dx9_31_x86.cab",
          "size": 1127217,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/DEC2006_d3dx9_32_x86.cab",
          "size": 1574376,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/APR2007_d3dx9_33_x86.cab",
          "size": 1606039,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/JUN2007_d3dx9_34_x86.cab",
          "size": 1607286,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/AUG2007_d3dx9_35_x86.cab",
          "size": 1708152,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/Nov2007_d3dx9_36_x86.cab",
          "size": 1709360,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/Mar2008_d3dx9_37_x86.cab",
          "size": 1443282,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/JUN2008_d3dx9_38_x86.cab",
          "size": 1463878,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/Aug2008_d3dx9_39_x86.cab",
          "size": 1464672,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/Nov2008_d3dx9_40_x86.cab",
          "size": 1550796,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/Mar2009_d3dx9_41_x86.cab",
          "size": 1612446,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/Aug2009_d3dx9_42_x86.cab",
          "size": 728456,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/Jun2010_d3dx9_43_x86.cab",
          "size": 768036,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/Aug2009_D3DCompiler_42_x86.cab",
          "size": 900598,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/Jun2010_D3DCompiler_43_x86.cab",
          "size": 931471,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/Apr2006_xinput_x86.cab",
          "size": 46010,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/AUG2006_xinput_x86.cab",
          "size": 46058,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        },
        {
          "path": "directx9/APR2007_xinput_x86.cab",
          "size": 53302,
          "sha256": )json"
      "\"" QUENMAR_UNPUBLISHED_SHA256
      "\""
      R"json(
        }
      ],
      "install": {
        "run": "directx9/DXSETUP.exe",
        "args": [
          "/silent"
        ]
      }
    }
  ]
})json";
  return text;
}

#undef QUENMAR_UNPUBLISHED_SHA256

std::string_view builtin_catalog_text() {
#ifdef QUENMAR_TEST_ENDPOINTS
  // A test build can be given its catalogue in a file instead: the stand-in installers of the
  // Windows build are built programs, and the build writes their sizes and digests there.
  static const std::string from_file = [] {
    const char* path = std::getenv("QUENMAR_TEST_COMPONENT_CATALOG");
    if (path == nullptr || *path == '\0') return std::string();
    std::ifstream in(security::path_from_utf8(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  if (!from_file.empty()) return from_file;
  return test_catalog_text();
#else
  return release_catalog_text();
#endif
}

}  // namespace quenmar::launcher::components
