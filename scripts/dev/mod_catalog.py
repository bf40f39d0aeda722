# Writes the mod catalogues, launcher/mods/catalog/test.json and release.json, and the test
# catalogue's objects (tests/peers/mods/objetos/ and digests.json) into the checkout this script
# stands in. The build embeds the two catalogues as they are, byte for byte.
#
#   python3 scripts/dev/mod_catalog.py
import hashlib, json, os
root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
# ---- test objects and catalogue
contents = {
 'parche-a.asi': b'parche A: complemento de prueba\n' * 40,
 'parche-a.ini': b'[parche]\nactivo=1\n',
 'graficos.asi': b'graficos: complemento de prueba\n' * 64,
 'ajustes-alta': b'[graficos]\ncalidad=alta\n',
 'ajustes-baja': b'[graficos]\ncalidad=baja\n',
 'fronten1': b'menu con pantalla ancha\n' * 16,
 'colores.asi': b'colores: complemento de prueba\n' * 8,
 'viejo.asi': b'mod retirado\n',
}
# A mod of many small objects (two files share one), for the parallel downloads.
for i in range(1, 11):
    contents[f'textura-{i:02d}'] = f'textura {i:02d} de prueba\n'.encode() * (20 + i)
objs = {}
for k, v in contents.items():
    d = hashlib.sha256(v).hexdigest()
    objs[k] = (d, len(v))
    open(os.path.join(root, 'tests/peers/mods/objetos', d), 'wb').write(v)
def f(path, key, replaces=False):
    d, s = objs[key]
    return {"path": path, "size": s, "sha256": d, "replaces": replaces}
test = {"version": 1, "mods": [
 {"id": "parche-a", "name": "Parche A", "category": "Estabilidad", "description": "Mod de prueba con dos archivos.",
  "conflicts": [], "variants": [{"id": "unica", "name": "", "recommended": False,
   "files": [f("parche-a.asi", 'parche-a.asi'), f("parche-a.ini", 'parche-a.ini')]}]},
 {"id": "graficos", "name": "Gráficos de prueba", "category": "Gráficos", "description": "Dos versiones; reemplaza el menú.",
  "conflicts": ["colores"], "variants": [
   {"id": "alta", "name": "Alta", "recommended": False, "files": [f("graficos.asi", 'graficos.asi'), f("graficos/ajustes.ini", 'ajustes-alta'), f("models/fronten1.txd", 'fronten1', True)]},
   {"id": "baja", "name": "Baja", "recommended": True, "files": [f("graficos.asi", 'graficos.asi'), f("graficos/ajustes.ini", 'ajustes-baja'), f("models/fronten1.txd", 'fronten1', True)]}]},
 {"id": "colores", "name": "Colores de prueba", "category": "Gráficos", "description": "Choca con los gráficos de prueba.",
  "conflicts": ["graficos"], "variants": [{"id": "unica", "name": "", "recommended": False, "files": [f("colores.asi", 'colores.asi')]}]},
 {"id": "texturas", "name": "Texturas de prueba", "category": "Modelos y texturas", "description": "Muchos archivos pequeños.",
  "conflicts": [], "variants": [{"id": "unica", "name": "", "recommended": False,
   "files": [f(f"modloader/texturas/t{i:02d}.txd", f'textura-{i:02d}') for i in range(1, 11)] + [f("modloader/texturas/copia.txd", 'textura-01')]}]},
 {"id": "viejo", "name": "Mod retirado", "category": "Efectos", "description": "Ya no se ofrece.",
  "conflicts": [], "retired": True, "variants": [{"id": "unica", "name": "", "recommended": False, "files": [f("viejo.asi", 'viejo.asi')]}]},
]}
# ---- release catalogue (placeholder digests, placeholder names where the package lists are not published)
Z = "0" * 64
def spread(paths, total, fixed=None):
    fixed = fixed or {}
    rest = total - sum(fixed.values()); free = [p for p in paths if p not in fixed]
    out = []; each = rest // len(free); extra = rest - each * len(free)
    for i, p in enumerate(paths):
        s = fixed.get(p, each + (extra if free and p == free[-1] else 0))
        out.append({"path": p, "size": s, "sha256": Z, "replaces": p in ("models/fronten1.txd", "III.VC.SA.LimitAdjuster.ini")})
    return out
def ph(prefix, n, ext, start=1): return [f"{prefix}marcador-{i:03d}{ext}" for i in range(start, start + n)]
enb_fx = ["1.fx", "enbbloom.fx", "enbeffectprepass.fx", "enblighting.fx", "enbvehicle.fx", "enbwater.fx", "VolumetricClouds.fx"] + [f"marcador-{i:02d}.fx" for i in range(1, 11)]
enb_ini = ["1.fx.ini", "enbbloom.fx.ini", "enblighting.fx.ini"] + [f"marcador-{i:02d}.fx.ini" for i in range(1, 10)]
enb_paths = ["enblocal.ini", "enbseries.asi", "enbseries.ini"] + ["enbseries/" + p for p in enb_fx + enb_ini + [f"marcador-{i:02d}.png" for i in range(1, 24)] + ["marcador-01.bmp", "effect.txt", "effect.txt.ini", "enbhelper.dll"]] + ["modloader/Data_sadx3/timecyc.dat", "modloader/Particle_sadx3/particle.txd"]
assert len(enb_paths) == 61
M = [
 ("anticrasher", "Anticrasher", "Estabilidad", ["anticrasher037.asi"], 91136, [], []),
 ("refresh-rate-fix", "Refresh Rate Fix", "Estabilidad", ["marcador-refresh-rate-fix.asi"], 75264, [], []),
 ("resolucion-800x600", "Solución 800x600 y pantalla ancha", "Estabilidad", ["gta3vcsa_res.ini", "gta3vcsa_resolution_override.asi", "GTASA_widescreen_fix.asi", "GTASA_widescreen_fix.ini", "models/fronten1.txd", "wshps.asi"], 322196, ["pantalla-panoramica-lite"], []),
 ("pantalla-panoramica-lite", "Pantalla panorámica (lite)", "Estabilidad", ["sa_widescreenfix_lite.asi"], 65024, ["enb", "resolucion-800x600"], []),
 ("framerate-vigilante", "Framerate Vigilante", "Rendimiento", ["FramerateVigilante.ini", "FramerateVigilante.SA.asi"], 321602, [], []),
 ("sin-sombras", "Quitar sombras", "Rendimiento", ["marcador-sin-sombras.asi"], 21504, [], []),
 ("enb", "ENB DirectX 3.0", "Gráficos", enb_paths, None, ["pantalla-panoramica-lite", "reshade"], ["project2dfx"]),
 ("reshade", "ReShade 4.9", "Gráficos", ["d3d9.dll", "dbghelp.dll", "ReShade.ini", "ReShadePreset.ini"] + ph("reshade-shaders/Shaders/", 42, ".fx") + ph("reshade-shaders/Shaders/qUINT/", 8, ".fx") + ph("reshade-shaders/Textures/", 5, ".png"), 4595514, ["enb"], []),
 ("skygfx", "SkyGfx", "Gráficos", ["neo/carTweakingTable.dat", "neo/neo.txd", "skygfx.asi", "skygfx.ini"], 383093, [], []),
 ("skybox", "Skybox", "Gráficos", ["RealSkybox.SA.asi", "RealSkybox.SA.ini", "realskybox/skybox.dff", "realskybox/skyboxes.dat", "realskybox/skyboxes.txd"], 1409764, [], []),
 ("project2dfx", "Project2DFX", "Gráficos", ["III.VC.SA.LimitAdjuster.ini", "SALodLights.asi", "SALodLights.dat", "SALodLights.ini"], 439970, [], ["enb"]),
 ("color-mod", "Color Mod", "Gráficos", ["colormod.asi", "colormod.fxc", "colormod.ini"], 115427, ["real-graphics"], []),
 ("real-graphics", "Real Graphics ColorMod", "Gráficos", ["colormod.asi", "colormod.fxc", "colormod.ini"], 115393, ["color-mod"], []),
 ("iluminacion", "Iluminación mejorada", "Efectos", ["imfx.asi", "lensflare.asi", "lensflare.dat"] + ph("imfx/", 4, ".dat") + ["imfx/imfx.ini"] + ph("imfx/", 2, ".png", 5) + ph("imfx/lensflare/", 29, ".png"), 40088005, [], []),
 ("reflejo-luces", "Reflejo de luces", "Efectos", ["reffix.asi", "reffix.ini"], 54119, [], []),
 ("sirenas", "Sirenas reflejadas en el piso", "Efectos", ["MovingSirenLightsSA.asi", "MovingSirenLightsSA.ini"], 262090, [], []),
 ("casquillos", "Casquillos de bala", "Efectos", ["shell_model.json", "shell_weapon.json", "shell.asi", "shell.ini", "shell.psh", "shell.vsh"], 367262, [], []),
 ("sensfix", "Sensfix", "Jugabilidad", ["sensfix.asi", "sensfix.ini"], 158793, [], []),
 ("brujula-tactica", "Brújula táctica", "Interfaz", ["models/tactical_compass/models/default/tactical_compass.txd", "models/tactical_compass/shaders/operational_shader_compiled.fxc", "marcador-brujula-tactica.asi"], 34117604, [], []),
 ("armas-hd", "Armas HD", "Modelos y texturas", [p for i in range(1, 40) for p in (f"modloader/3. Armas/marcador-{i:03d}.dff", f"modloader/3. Armas/marcador-{i:03d}.txd")], 46148367, [], []),
 ("efectos-mar", "Efectos y mar", "Modelos y texturas", ["modloader/4. Efectos y Mar/models/effects.fxp", "modloader/4. Efectos y Mar/models/effectsPC.txd", "modloader/4. Efectos y Mar/models/particle.txd"], 39994799, [], []),
 ("vegetacion", "Vegetación", "Modelos y texturas", ph("modloader/5. Vegetacion/", 285, ".dff") + ph("modloader/5. Vegetacion/", 32, ".txd") + ph("modloader/5. Vegetacion/models/grass/", 17, ".dff") + ph("modloader/5. Vegetacion/models/grass/", 1, ".txd") + ["modloader/5. Vegetacion/data/plants.dat", "modloader/5. Vegetacion/data/maps/generic/procobj.ide", "modloader/5. Vegetacion/data/maps/generic/vegepart.ide"], 110737099, [], []),
]
desc = {
 "anticrasher": "Evita cierres del juego por paquetes o modelos dañados en SA-MP 0.3.7.",
 "refresh-rate-fix": "Usa la frecuencia real de tu monitor (60, 144 Hz…) en vez de una fija.",
 "resolucion-800x600": "Arregla el error de resolución 800x600x32 y adapta la imagen a pantallas anchas.",
 "pantalla-panoramica-lite": "Ajusta la imagen a monitores anchos (16:9). No se usa con el ENB, que ya trae su propia corrección, ni con la Solución 800x600, que trae otra.",
 "framerate-vigilante": "Corrige física y animaciones al jugar a más de 30 FPS.",
 "sin-sombras": "Quita las sombras para ganar FPS en computadoras modestas.",
 "enb": "Luces, nubes, agua y sombras avanzadas, con su clima (timecyc) y partículas. Exige bastante a la tarjeta de video: prueba primero la versión media.",
 "reshade": "Filtros de imagen: nitidez, color y contraste.",
 "skygfx": "Recupera el estilo visual de PS2: colores, brillo y reflejos de los autos.",
 "skybox": "Cielo con nubes reales.",
 "project2dfx": "Las luces de la ciudad se ven desde lejos y precarga los modelos lejanos, así no aparecen de golpe. Usa el Limit Adjuster del GTA con sus propios límites. Recomendado con el ENB.",
 "color-mod": "Colores más vivos.",
 "real-graphics": "Colores más realistas.",
 "iluminacion": "Destellos de lente, fogonazos y explosiones más vistosos.",
 "reflejo-luces": "Corrige los reflejos de luces en los vehículos.",
 "sirenas": "Las luces de las sirenas se reflejan en el suelo.",
 "casquillos": "Los casquillos caen al suelo al disparar.",
 "sensfix": "Iguala la sensibilidad del mouse en ambos ejes y al apuntar.",
 "brujula-tactica": "Brújula en pantalla con los puntos cardinales.",
 "armas-hd": "Modelos y texturas nuevos para las armas. Se instala en modloader.",
 "efectos-mar": "Partículas, humo y agua con más detalle. Se instala en modloader.",
 "vegetacion": "Árboles y plantas con más detalle. Exige más a la computadora. Se instala en modloader.",
}
enb_v = [("ultra", "Ultra", False, 15127912), ("muy-alta", "Muy alta", False, 15127971), ("alta", "Alta", False, 15127973), ("media", "Media (recomendada)", True, 15127976), ("baja", "Baja", False, 15128023), ("muy-baja", "Muy baja", False, 15127434)]
mods = []; total = 0
for mid, name, cat, paths, size, conf, rec in M:
    e = {"id": mid, "name": name, "category": cat, "description": desc[mid], "conflicts": conf}
    if rec: e["recommendedWith"] = rec
    if mid == "skybox": e["retired"] = True
    if mid == "enb":
        e["variants"] = [{"id": i, "name": n, "recommended": r, "files": spread(paths, b)} for i, n, r, b in enb_v]
    else:
        fixed = {"models/tactical_compass/models/default/tactical_compass.txd": 33554728} if mid == "brujula-tactica" else None
        e["variants"] = [{"id": "unica", "name": "", "recommended": False, "files": spread(paths, size, fixed)}]
    total += sum(len(v["files"]) for v in e["variants"])
    mods.append(e)
assert total == 929, total
release = {"version": 1, "mods": mods}
def write_catalog(name, doc):
    # No line break at the end: the text is embedded exactly as written.
    text = json.dumps(doc, ensure_ascii=False, indent=1)
    with open(os.path.join(root, 'launcher/mods/catalog', name), 'w', encoding='utf-8', newline='\n') as out:
        out.write(text)
write_catalog('test.json', test)
write_catalog('release.json', release)
json.dump({k: v[0] for k, v in objs.items()}, open(os.path.join(root, 'tests/peers/mods/digests.json'), 'w'), indent=2)
