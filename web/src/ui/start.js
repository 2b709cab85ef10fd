// End of start-up: the document in the page's language, then ready.

OrvelI18n.apply();
document.documentElement.dataset.presentation = nativePresentation;
installMessageControls();
var orvelUIReady = true;
