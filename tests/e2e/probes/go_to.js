// A page that goes on to another address at once.
// Settings: address, where it goes.

const settings = __SETTINGS__;

location.href = settings.address;
