// The real page starts from a module script; this checks the scheme serves one.
window.fixtureModuleLoaded = true;
