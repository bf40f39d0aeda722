# Writes the Windows test build's component catalogue: catalog.json.in with the sizes and
# SHA-256 digests of the built stand-in installers (FILES, the folder they are served from).
foreach(pair "A;runtime-a/setup-a.exe" "B;runtime-b/setup-b.exe" "B_CAB;runtime-b/data-b.cab" "C;runtime-c/setup-c.exe")
  list(GET pair 0 key)
  list(GET pair 1 path)
  file(SIZE "${FILES}/${path}" SIZE_${key})
  file(SHA256 "${FILES}/${path}" SHA256_${key})
endforeach()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
