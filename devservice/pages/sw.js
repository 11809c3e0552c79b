// The mail application's service worker. It intercepts nothing; the page uses its registration
// to show notifications.
self.addEventListener('install', function () { self.skipWaiting(); });
self.addEventListener('activate', function (event) { event.waitUntil(self.clients.claim()); });
