// The compiled-in mod catalogues. Written by scripts/dev/mod_catalog.py; edit the script, not this file.
//
// The release catalogue has every entry, variant, text and relation of the real one, but the
// digests and most sizes of the mod files are not published with this source: every file carries
// the all-zero digest (the placeholder QUENMAR_UNPUBLISHED_SHA256, which no file has, so a release
// build refuses every mod object as an integrity failure until the real digests are written in),
// each variant's total size is spread evenly over its files, and the file names the mod packages
// do not publish are named "marcador-NNN" in their folders.
//
// The test build compiles in a small catalogue instead, whose objects are the files in
// tests/peers/mods/objetos/ that the tests serve through the stand-in community server; its
// digests are those files' own.
#include "quenmar/launcher/mods/catalog.hpp"

namespace quenmar::launcher::mods {

std::string_view test_mod_catalog_text() {
  static constexpr std::string_view text =
      R"json({
 "version": 1,
 "mods": [
  {
   "id": "parche-a",
   "name": "Parche A",
   "category": "Estabilidad",
   "description": "Mod de prueba con dos archivos.",
   "conflicts": [],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "parche-a.asi",
       "size": 1280,
       "sha256": "2b27cb3cbf176e7fa06eaa6f0ef1412a7706149dc169e5c2001763614233ea14",
       "replaces": false
      },
      {
       "path": "parche-a.ini",
       "size": 18,
       "sha256": "4fc24da70b9d88e05f2747e49c60957aff1266b0cca595a06cffdab19e171de0",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "graficos",
   "name": "Gráficos de prueba",
   "category": "Gráficos",
   "description": "Dos versiones; reemplaza el menú.",
   "conflicts": [
    "colores"
   ],
   "variants": [
    {
     "id": "alta",
     "name": "Alta",
     "recommended": false,
     "files": [
      {
       "path": "graficos.asi",
       "size": 2048,
       "sha256": "8f646ebf48e927058dbf7aec30e26fd061507ed4002f2bf380f136b33d091b83",
       "replaces": false
      },
      {
       "path": "graficos/ajustes.ini",
       "size": 24,
       "sha256": "6b7a0cb6bf6c63d88c55f27a1e031baa2759d6cfa3bd720c16397ed9592d9f8f",
       "replaces": false
      },
      {
       "path": "models/fronten1.txd",
       "size": 384,
       "sha256": "2d4cd84519f4a05cab65c3ea37cd1f9fc593b2cb13bc47b98926a12268b74dbe",
       "replaces": true
      }
     ]
    },
    {
     "id": "baja",
     "name": "Baja",
     "recommended": true,
     "files": [
      {
       "path": "graficos.asi",
       "size": 2048,
       "sha256": "8f646ebf48e927058dbf7aec30e26fd061507ed4002f2bf380f136b33d091b83",
       "replaces": false
      },
      {
       "path": "graficos/ajustes.ini",
       "size": 24,
       "sha256": "07a77a7b34032e4900e1ebbd57494f309bddf92bd4339648a2d8dfd8a4773c34",
       "replaces": false
      },
      {
       "path": "models/fronten1.txd",
       "size": 384,
       "sha256": "2d4cd84519f4a05cab65c3ea37cd1f9fc593b2cb13bc47b98926a12268b74dbe",
       "replaces": true
      }
     ]
    }
   ]
  },
  {
   "id": "colores",
   "name": "Colores de prueba",
   "category": "Gráficos",
   "description": "Choca con los gráficos de prueba.",
   "conflicts": [
    "graficos"
   ],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "colores.asi",
       "size": 248,
       "sha256": "30fb050c09cdf36af45acfff94b5ef8723e8194b12fab1d0a4881d6c5c8aeeb2",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "texturas",
   "name": "Texturas de prueba",
   "category": "Modelos y texturas",
   "description": "Muchos archivos pequeños.",
   "conflicts": [],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "modloader/texturas/t01.txd",
       "size": 441,
       "sha256": "513d5e5d1d2b5bad5883235b3282bd5642472fdd5bb800bf6324f574a14e222d",
       "replaces": false
      },
      {
       "path": "modloader/texturas/t02.txd",
       "size": 462,
       "sha256": "1ab317474159f6b87d99279c5d4608fa8891246ff7433f121785c86b703d0436",
       "replaces": false
      },
      {
       "path": "modloader/texturas/t03.txd",
       "size": 483,
       "sha256": "5a650a966f0dd8d50127caba19f64ba7b4c2fd2777c61bac3226411cb7fdf988",
       "replaces": false
      },
      {
       "path": "modloader/texturas/t04.txd",
       "size": 504,
       "sha256": "85d25ef966169f029a78d7a07df8fa46257351c637001b00f9cdd348eafd14b9",
       "replaces": false
      },
      {
       "path": "modloader/texturas/t05.txd",
       "size": 525,
       "sha256": "7863bae6c48283c3b17242042bc0d1d1f8624455c3a67585c1992ccc68d079e6",
       "replaces": false
      },
      {
       "path": "modloader/texturas/t06.txd",
       "size": 546,
       "sha256": "9dc5fb4348662dbafe31156e9cf590bb0546dc5e7a2b25e99f52f66f8b7e0886",
       "replaces": false
      },
      {
       "path": "modloader/texturas/t07.txd",
       "size": 567,
       "sha256": "8d870bb72b441f85aadd753870b67d0e4b3d0aeb7483ef66b47adba6609ef1ae",
       "replaces": false
      },
      {
       "path": "modloader/texturas/t08.txd",
       "size": 588,
       "sha256": "4e34971baad4cfff167a1bec5f802bcc841a3007bcaa6c7de809a3ef52e84d3b",
       "replaces": false
      },
      {
       "path": "modloader/texturas/t09.txd",
       "size": 609,
       "sha256": "3c59388032413c1bee922324b92ab695a6bd51988073b7bdbcd96e87646c98a0",
       "replaces": false
      },
      {
       "path": "modloader/texturas/t10.txd",
       "size": 630,
       "sha256": "c81dfb7e797b2e413c82999944383ffbef63171cfbc12d4d26834ab50c4e5cc6",
       "replaces": false
      },
      {
       "path": "modloader/texturas/copia.txd",
       "size": 441,
       "sha256": "513d5e5d1d2b5bad5883235b3282bd5642472fdd5bb800bf6324f574a14e222d",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "viejo",
   "name": "Mod retirado",
   "category": "Efectos",
   "description": "Ya no se ofrece.",
   "conflicts": [],
   "retired": true,
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "viejo.asi",
       "size": 13,
       "sha256": "da0451ab4b1623c36c08e7a140f0b9eda4ac237d400cb689601d8f269cf66b1e",
       "replaces": false
      }
     ]
    }
   ]
  }
 ]
})json";
  return text;
}

std::string_view release_mod_catalog_text() {
  static constexpr std::string_view text =
      R"json({
 "version": 1,
 "mods": [
  {
   "id": "anticrasher",
   "name": "Anticrasher",
   "category": "Estabilidad",
   "description": "Evita cierres del juego por paquetes o modelos dañados en SA-MP 0.3.7.",
   "conflicts": [],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "anticrasher037.asi",
       "size": 91136,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "refresh-rate-fix",
   "name": "Refresh Rate Fix",
   "category": "Estabilidad",
   "description": "Usa la frecuencia real de tu monitor (60, 144 Hz…) en vez de una fija.",
   "conflicts": [],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "marcador-refresh-rate-fix.asi",
       "size": 75264,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "resolucion-800x600",
   "name": "Solución 800x600 y pantalla ancha",
   "category": "Estabilidad",
   "description": "Arregla el error de resolución 800x600x32 y adapta la imagen a pantallas anchas.",
   "conflicts": [
    "pantalla-panoramica-lite"
   ],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "gta3vcsa_res.ini",
       "size": 53699,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "gta3vcsa_resolution_override.asi",
       "size": 53699,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "GTASA_widescreen_fix.asi",
       "size": 53699,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "GTASA_widescreen_fix.ini",
       "size": 53699,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "models/fronten1.txd",
       "size": 53699,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": true
      },
      {
       "path": "wshps.asi",
       "size": 53701,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "pantalla-panoramica-lite",
   "name": "Pantalla panorámica (lite)",
   "category": "Estabilidad",
   "description": "Ajusta la imagen a monitores anchos (16:9). No se usa con el ENB, que ya trae su propia corrección, ni con la Solución 800x600, que trae otra.",
   "conflicts": [
    "enb",
    "resolucion-800x600"
   ],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "sa_widescreenfix_lite.asi",
       "size": 65024,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "framerate-vigilante",
   "name": "Framerate Vigilante",
   "category": "Rendimiento",
   "description": "Corrige física y animaciones al jugar a más de 30 FPS.",
   "conflicts": [],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "FramerateVigilante.ini",
       "size": 160801,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "FramerateVigilante.SA.asi",
       "size": 160801,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "sin-sombras",
   "name": "Quitar sombras",
   "category": "Rendimiento",
   "description": "Quita las sombras para ganar FPS en computadoras modestas.",
   "conflicts": [],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "marcador-sin-sombras.asi",
       "size": 21504,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "enb",
   "name": "ENB DirectX 3.0",
   "category": "Gráficos",
   "description": "Luces, nubes, agua y sombras avanzadas, con su clima (timecyc) y partículas. Exige bastante a la tarjeta de video: prueba primero la versión media.",
   "conflicts": [
    "pantalla-panoramica-lite",
    "reshade"
   ],
   "recommendedWith": [
    "project2dfx"
   ],
   "variants": [
    {
     "id": "ultra",
     "name": "Ultra",
     "recommended": false,
     "files": [
      {
       "path": "enblocal.ini",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries.asi",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries.ini",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/1.fx",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbbloom.fx",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbeffectprepass.fx",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enblighting.fx",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbvehicle.fx",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbwater.fx",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/VolumetricClouds.fx",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.fx",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-02.fx",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-03.fx",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-04.fx",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-05.fx",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-06.fx",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-07.fx",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-08.fx",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-09.fx",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-10.fx",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/1.fx.ini",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbbloom.fx.ini",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enblighting.fx.ini",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.fx.ini",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-02.fx.ini",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-03.fx.ini",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-04.fx.ini",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-05.fx.ini",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-06.fx.ini",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-07.fx.ini",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-08.fx.ini",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-09.fx.ini",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-02.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-03.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-04.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-05.png",
       "size": 247998,
       "sha256": "000000000000000000000000000000000000)json"
      R"json(0000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-06.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-07.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-08.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-09.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-10.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-11.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-12.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-13.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-14.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-15.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-16.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-17.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-18.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-19.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-20.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-21.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-22.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-23.png",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.bmp",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/effect.txt",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/effect.txt.ini",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbhelper.dll",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/Data_sadx3/timecyc.dat",
       "size": 247998,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/Particle_sadx3/particle.txd",
       "size": 248032,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    },
    {
     "id": "muy-alta",
     "name": "Muy alta",
     "recommended": false,
     "files": [
      {
       "path": "enblocal.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries.asi",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/1.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbbloom.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbeffectprepass.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enblighting.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbvehicle.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbwater.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/VolumetricClouds.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-02.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-03.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-04.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-05.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-06.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-07.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-08.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-09.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-10.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/1.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbbloom.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enblighting.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-02.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-03.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-04.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-05.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-06.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-07.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-08.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-09.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-02.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-03.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-04.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-05.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "pa)json"
      R"json(th": "enbseries/marcador-06.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-07.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-08.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-09.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-10.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-11.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-12.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-13.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-14.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-15.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-16.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-17.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-18.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-19.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-20.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-21.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-22.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-23.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.bmp",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/effect.txt",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/effect.txt.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbhelper.dll",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/Data_sadx3/timecyc.dat",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/Particle_sadx3/particle.txd",
       "size": 248031,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    },
    {
     "id": "alta",
     "name": "Alta",
     "recommended": false,
     "files": [
      {
       "path": "enblocal.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries.asi",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/1.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbbloom.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbeffectprepass.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enblighting.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbvehicle.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbwater.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/VolumetricClouds.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-02.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-03.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-04.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-05.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-06.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-07.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-08.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-09.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-10.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/1.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbbloom.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enblighting.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-02.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-03.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-04.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-05.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-06.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-07.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-08.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-09.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-02.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-03.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-04.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-05.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-06.png",
       "size": 247999,
       "sha256": "0000000000000000)json"
      R"json(000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-07.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-08.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-09.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-10.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-11.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-12.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-13.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-14.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-15.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-16.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-17.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-18.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-19.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-20.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-21.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-22.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-23.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.bmp",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/effect.txt",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/effect.txt.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbhelper.dll",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/Data_sadx3/timecyc.dat",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/Particle_sadx3/particle.txd",
       "size": 248033,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    },
    {
     "id": "media",
     "name": "Media (recomendada)",
     "recommended": true,
     "files": [
      {
       "path": "enblocal.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries.asi",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/1.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbbloom.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbeffectprepass.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enblighting.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbvehicle.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbwater.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/VolumetricClouds.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-02.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-03.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-04.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-05.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-06.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-07.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-08.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-09.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-10.fx",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/1.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbbloom.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enblighting.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-02.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-03.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-04.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-05.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-06.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-07.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-08.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-09.fx.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-02.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-03.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-04.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-05.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-06.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
)json"
      R"json(      },
      {
       "path": "enbseries/marcador-07.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-08.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-09.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-10.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-11.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-12.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-13.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-14.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-15.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-16.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-17.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-18.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-19.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-20.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-21.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-22.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-23.png",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.bmp",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/effect.txt",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/effect.txt.ini",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbhelper.dll",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/Data_sadx3/timecyc.dat",
       "size": 247999,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/Particle_sadx3/particle.txd",
       "size": 248036,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    },
    {
     "id": "baja",
     "name": "Baja",
     "recommended": false,
     "files": [
      {
       "path": "enblocal.ini",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries.asi",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries.ini",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/1.fx",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbbloom.fx",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbeffectprepass.fx",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enblighting.fx",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbvehicle.fx",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbwater.fx",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/VolumetricClouds.fx",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.fx",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-02.fx",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-03.fx",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-04.fx",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-05.fx",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-06.fx",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-07.fx",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-08.fx",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-09.fx",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-10.fx",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/1.fx.ini",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbbloom.fx.ini",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enblighting.fx.ini",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.fx.ini",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-02.fx.ini",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-03.fx.ini",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-04.fx.ini",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-05.fx.ini",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-06.fx.ini",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-07.fx.ini",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-08.fx.ini",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-09.fx.ini",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-02.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-03.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-04.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-05.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-06.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-07.png",
       "size": 248000,
       )json"
      R"json("sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-08.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-09.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-10.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-11.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-12.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-13.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-14.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-15.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-16.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-17.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-18.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-19.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-20.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-21.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-22.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-23.png",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.bmp",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/effect.txt",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/effect.txt.ini",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbhelper.dll",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/Data_sadx3/timecyc.dat",
       "size": 248000,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/Particle_sadx3/particle.txd",
       "size": 248023,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    },
    {
     "id": "muy-baja",
     "name": "Muy baja",
     "recommended": false,
     "files": [
      {
       "path": "enblocal.ini",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries.asi",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries.ini",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/1.fx",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbbloom.fx",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbeffectprepass.fx",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enblighting.fx",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbvehicle.fx",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbwater.fx",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/VolumetricClouds.fx",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.fx",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-02.fx",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-03.fx",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-04.fx",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-05.fx",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-06.fx",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-07.fx",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-08.fx",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-09.fx",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-10.fx",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/1.fx.ini",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbbloom.fx.ini",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enblighting.fx.ini",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.fx.ini",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-02.fx.ini",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-03.fx.ini",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-04.fx.ini",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-05.fx.ini",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-06.fx.ini",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-07.fx.ini",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-08.fx.ini",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-09.fx.ini",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-02.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-03.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-04.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-05.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-06.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-07.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
     )json"
      R"json(  "replaces": false
      },
      {
       "path": "enbseries/marcador-08.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-09.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-10.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-11.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-12.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-13.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-14.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-15.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-16.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-17.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-18.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-19.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-20.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-21.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-22.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-23.png",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/marcador-01.bmp",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/effect.txt",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/effect.txt.ini",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "enbseries/enbhelper.dll",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/Data_sadx3/timecyc.dat",
       "size": 247990,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/Particle_sadx3/particle.txd",
       "size": 248034,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "reshade",
   "name": "ReShade 4.9",
   "category": "Gráficos",
   "description": "Filtros de imagen: nitidez, color y contraste.",
   "conflicts": [
    "enb"
   ],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "d3d9.dll",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "dbghelp.dll",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "ReShade.ini",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "ReShadePreset.ini",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-001.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-002.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-003.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-004.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-005.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-006.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-007.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-008.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-009.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-010.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-011.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-012.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-013.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-014.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-015.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-016.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-017.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-018.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-019.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-020.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-021.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-022.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-023.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-024.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-025.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-026.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-027.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-028.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-029.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-030.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-031.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-032.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shade)json"
      R"json(rs/marcador-033.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-034.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-035.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-036.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-037.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-038.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-039.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-040.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-041.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/marcador-042.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/qUINT/marcador-001.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/qUINT/marcador-002.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/qUINT/marcador-003.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/qUINT/marcador-004.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/qUINT/marcador-005.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/qUINT/marcador-006.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/qUINT/marcador-007.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Shaders/qUINT/marcador-008.fx",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Textures/marcador-001.png",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Textures/marcador-002.png",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Textures/marcador-003.png",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Textures/marcador-004.png",
       "size": 77890,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reshade-shaders/Textures/marcador-005.png",
       "size": 77894,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "skygfx",
   "name": "SkyGfx",
   "category": "Gráficos",
   "description": "Recupera el estilo visual de PS2: colores, brillo y reflejos de los autos.",
   "conflicts": [],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "neo/carTweakingTable.dat",
       "size": 95773,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "neo/neo.txd",
       "size": 95773,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "skygfx.asi",
       "size": 95773,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "skygfx.ini",
       "size": 95774,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "skybox",
   "name": "Skybox",
   "category": "Gráficos",
   "description": "Cielo con nubes reales.",
   "conflicts": [],
   "retired": true,
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "RealSkybox.SA.asi",
       "size": 281952,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "RealSkybox.SA.ini",
       "size": 281952,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "realskybox/skybox.dff",
       "size": 281952,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "realskybox/skyboxes.dat",
       "size": 281952,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "realskybox/skyboxes.txd",
       "size": 281956,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "project2dfx",
   "name": "Project2DFX",
   "category": "Gráficos",
   "description": "Las luces de la ciudad se ven desde lejos y precarga los modelos lejanos, así no aparecen de golpe. Usa el Limit Adjuster del GTA con sus propios límites. Recomendado con el ENB.",
   "conflicts": [],
   "recommendedWith": [
    "enb"
   ],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "III.VC.SA.LimitAdjuster.ini",
       "size": 109992,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": true
      },
      {
       "path": "SALodLights.asi",
       "size": 109992,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "SALodLights.dat",
       "size": 109992,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "SALodLights.ini",
       "size": 109994,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "color-mod",
   "name": "Color Mod",
   "category": "Gráficos",
   "description": "Colores más vivos.",
   "conflicts": [
    "real-graphics"
   ],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "colormod.asi",
       "size": 38475,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "colormod.fxc",
       "size": 38475,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "colormod.ini",
       "size": 38477,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "real-graphics",
   "name": "Real Graphics ColorMod",
   "category": "Gráficos",
   "description": "Colores más realistas.",
   "conflicts": [
    "color-mod"
   ],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "colormod.asi",
       "size": 38464,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "colormod.fxc",
       "size": 38464,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "colormod.ini",
       "size": 38465,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "iluminacion",
   "name": "Iluminación mejorada",
   "category": "Efectos",
   "description": "Destellos de lente, fogonazos y explosiones más vistosos.",
   "conflicts": [],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "imfx.asi",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "lensflare.asi",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "lensflare.dat",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/marcador-001.dat",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/marcador-002.dat",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/marcador-003.dat",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/marcador-004.dat",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/imfx.ini",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/marcador-005.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/marcador-006.png",
       "size": 1027897,
       "sha)json"
      R"json(256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-001.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-002.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-003.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-004.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-005.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-006.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-007.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-008.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-009.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-010.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-011.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-012.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-013.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-014.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-015.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-016.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-017.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-018.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-019.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-020.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-021.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-022.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-023.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-024.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-025.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-026.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-027.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-028.png",
       "size": 1027897,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "imfx/lensflare/marcador-029.png",
       "size": 1027919,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "reflejo-luces",
   "name": "Reflejo de luces",
   "category": "Efectos",
   "description": "Corrige los reflejos de luces en los vehículos.",
   "conflicts": [],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "reffix.asi",
       "size": 27059,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "reffix.ini",
       "size": 27060,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "sirenas",
   "name": "Sirenas reflejadas en el piso",
   "category": "Efectos",
   "description": "Las luces de las sirenas se reflejan en el suelo.",
   "conflicts": [],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "MovingSirenLightsSA.asi",
       "size": 131045,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "MovingSirenLightsSA.ini",
       "size": 131045,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "casquillos",
   "name": "Casquillos de bala",
   "category": "Efectos",
   "description": "Los casquillos caen al suelo al disparar.",
   "conflicts": [],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "shell_model.json",
       "size": 61210,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "shell_weapon.json",
       "size": 61210,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "shell.asi",
       "size": 61210,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "shell.ini",
       "size": 61210,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "shell.psh",
       "size": 61210,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "shell.vsh",
       "size": 61212,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "sensfix",
   "name": "Sensfix",
   "category": "Jugabilidad",
   "description": "Iguala la sensibilidad del mouse en ambos ejes y al apuntar.",
   "conflicts": [],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "sensfix.asi",
       "size": 79396,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "sensfix.ini",
       "size": 79397,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "brujula-tactica",
   "name": "Brújula táctica",
   "category": "Interfaz",
   "description": "Brújula en pantalla con los puntos cardinales.",
   "conflicts": [],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "models/tactical_compass/models/default/tactical_compass.txd",
       "size": 33554728,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "models/tactical_compass/shaders/operational_shader_compiled.fxc",
       "size": 281438,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "marcador-brujula-tactica.asi",
       "size": 281438,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "armas-hd",
   "name": "Armas HD",
   "category": "Modelos y texturas",
   "description": "Modelos y texturas nuevos para las armas. Se instala en modloader.",
   "conflicts": [],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "modloader/3. Armas/marcador-001.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-001.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-002.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-002.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-003.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-003.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-004.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       )json"
      R"json("replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-004.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-005.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-005.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-006.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-006.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-007.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-007.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-008.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-008.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-009.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-009.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-010.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-010.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-011.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-011.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-012.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-012.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-013.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-013.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-014.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-014.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-015.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-015.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-016.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-016.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-017.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-017.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-018.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-018.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-019.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-019.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-020.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-020.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-021.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-021.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-022.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-022.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-023.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-023.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-024.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-024.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-025.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-025.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-026.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-026.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-027.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-027.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-028.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-028.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-029.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-029.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-030.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-030.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-031.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-031.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-032.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-032.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-033.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-033.txd",
       "size": 591645,
       "sha256": "00000000000000000000000000000000000000)json"
      R"json(00000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-034.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-034.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-035.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-035.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-036.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-036.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-037.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-037.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-038.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-038.txd",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-039.dff",
       "size": 591645,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/3. Armas/marcador-039.txd",
       "size": 591702,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "efectos-mar",
   "name": "Efectos y mar",
   "category": "Modelos y texturas",
   "description": "Partículas, humo y agua con más detalle. Se instala en modloader.",
   "conflicts": [],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "modloader/4. Efectos y Mar/models/effects.fxp",
       "size": 13331599,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/4. Efectos y Mar/models/effectsPC.txd",
       "size": 13331599,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/4. Efectos y Mar/models/particle.txd",
       "size": 13331601,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  },
  {
   "id": "vegetacion",
   "name": "Vegetación",
   "category": "Modelos y texturas",
   "description": "Árboles y plantas con más detalle. Exige más a la computadora. Se instala en modloader.",
   "conflicts": [],
   "variants": [
    {
     "id": "unica",
     "name": "",
     "recommended": false,
     "files": [
      {
       "path": "modloader/5. Vegetacion/marcador-001.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-002.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-003.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-004.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-005.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-006.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-007.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-008.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-009.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-010.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-011.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-012.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-013.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-014.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-015.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-016.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-017.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-018.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-019.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-020.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-021.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-022.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-023.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-024.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-025.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-026.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-027.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-028.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-029.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-030.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-031.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-032.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-033.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-034.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-035.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-036.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-037.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-038.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-039.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "pat)json"
      R"json(h": "modloader/5. Vegetacion/marcador-040.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-041.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-042.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-043.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-044.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-045.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-046.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-047.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-048.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-049.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-050.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-051.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-052.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-053.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-054.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-055.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-056.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-057.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-058.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-059.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-060.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-061.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-062.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-063.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-064.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-065.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-066.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-067.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-068.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-069.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-070.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-071.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-072.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-073.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-074.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-075.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-076.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-077.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-078.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-079.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-080.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-081.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-082.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-083.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-084.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-085.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-086.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-087.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-088.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-089.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-090.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-091.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-092.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-093.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-094.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-095.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-096.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-097.dff",
       "size": 327624,
       "sha256":)json"
      R"json( "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-098.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-099.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-100.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-101.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-102.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-103.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-104.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-105.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-106.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-107.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-108.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-109.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-110.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-111.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-112.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-113.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-114.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-115.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-116.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-117.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-118.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-119.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-120.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-121.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-122.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-123.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-124.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-125.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-126.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-127.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-128.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-129.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-130.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-131.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-132.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-133.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-134.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-135.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-136.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-137.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-138.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-139.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-140.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-141.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-142.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-143.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-144.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-145.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-146.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-147.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-148.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-149.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-150.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-151.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-152.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-153.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-154.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces":)json"
      R"json( false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-155.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-156.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-157.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-158.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-159.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-160.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-161.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-162.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-163.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-164.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-165.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-166.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-167.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-168.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-169.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-170.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-171.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-172.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-173.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-174.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-175.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-176.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-177.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-178.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-179.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-180.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-181.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-182.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-183.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-184.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-185.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-186.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-187.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-188.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-189.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-190.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-191.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-192.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-193.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-194.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-195.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-196.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-197.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-198.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-199.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-200.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-201.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-202.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-203.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-204.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-205.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-206.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-207.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-208.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-209.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-210.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-211.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-212.dff",
    )json"
      R"json(   "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-213.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-214.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-215.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-216.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-217.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-218.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-219.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-220.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-221.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-222.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-223.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-224.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-225.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-226.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-227.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-228.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-229.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-230.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-231.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-232.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-233.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-234.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-235.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-236.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-237.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-238.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-239.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-240.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-241.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-242.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-243.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-244.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-245.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-246.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-247.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-248.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-249.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-250.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-251.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-252.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-253.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-254.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-255.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-256.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-257.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-258.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-259.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-260.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-261.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-262.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-263.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-264.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-265.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-266.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-267.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-268.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-269.dff",
       "size": 327624,
       "sha256": "00000000000000000000000000000000000000000000000000)json"
      R"json(00000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-270.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-271.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-272.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-273.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-274.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-275.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-276.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-277.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-278.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-279.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-280.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-281.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-282.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-283.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-284.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-285.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-001.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-002.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-003.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-004.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-005.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-006.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-007.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-008.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-009.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-010.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-011.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-012.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-013.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-014.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-015.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-016.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-017.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-018.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-019.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-020.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-021.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-022.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-023.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-024.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-025.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-026.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-027.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-028.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-029.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-030.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-031.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/marcador-032.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/models/grass/marcador-001.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/models/grass/marcador-002.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/models/grass/marcador-003.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/models/grass/marcador-004.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/models/grass/marcador-005.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/models/grass/marcador-006.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/models/grass/marcador-007.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/models/grass/marcador-008.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/models/grass/marcador-009.dff",
       "size": 327624,
       "sha256": "00000000000000000000)json"
      R"json(00000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/models/grass/marcador-010.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/models/grass/marcador-011.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/models/grass/marcador-012.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/models/grass/marcador-013.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/models/grass/marcador-014.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/models/grass/marcador-015.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/models/grass/marcador-016.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/models/grass/marcador-017.dff",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/models/grass/marcador-001.txd",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/data/plants.dat",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/data/maps/generic/procobj.ide",
       "size": 327624,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      },
      {
       "path": "modloader/5. Vegetacion/data/maps/generic/vegepart.ide",
       "size": 327811,
       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
       "replaces": false
      }
     ]
    }
   ]
  }
 ]
})json";
  return text;
}

}  // namespace quenmar::launcher::mods
