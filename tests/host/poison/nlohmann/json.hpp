#pragma once
// First on the host app's include path: a public header that reaches for the JSON library stops
// the host's build here.
#error "a public VernaloSDK header includes the JSON library"
