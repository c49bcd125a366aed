// The choice of the language resource library, made for the whole module
// when its first control window is about to be created.
#pragma once

// Unless a language library is in use already, finds one beside the module
// (FindLanguage with the installed product's language setting, the thread
// locale set to the user default first) and makes it the module's resource
// handle; with none found nothing changes and the next call tries again.
// The library stays loaded for the life of the module. Call with this
// module's context current, on the thread that creates the window.
void SelectLanguageResources();
