// The page's web notifications become native ones: the page sees a granted, working
// Notification interface whose notifications go to the shell's `notify` command.

function nativeNotify(title, options) {
  var opts = options == null ? {} : options;
  // Only the title and the body cross; icons, tags, actions and the rest are dropped.
  invokeQuietly('notify', {
    title: title == null ? '' : String(title),
    body: opts.body == null ? '' : String(opts.body)
  });
}

function MirelNotification(title, options) {
  if (!new.target) throw new TypeError("Failed to construct 'Notification': Please use the 'new' operator.");
  nativeNotify(title, options);
  this.title = title;
  this.body = options == null ? undefined : options.body;
  // The native notification never calls back into the page.
  this.onclick = null;
  this.onclose = null;
  this.onerror = null;
  this.onshow = null;
}

MirelNotification.prototype.close = function () {};
MirelNotification.prototype.addEventListener = function () {};
MirelNotification.prototype.removeEventListener = function () {};
MirelNotification.prototype.dispatchEvent = function () {
  return false;
};
MirelNotification.permission = 'granted';
MirelNotification.maxActions = 0;
MirelNotification.requestPermission = function (callback) {
  if (typeof callback === 'function') {
    try {
      callback('granted');
    } catch (err) {}
  }
  return Promise.resolve('granted');
};

function installNotificationBridge() {
  try {
    Object.defineProperty(window, 'Notification', { value: MirelNotification, writable: true, configurable: true });
  } catch (err) {
    window.Notification = MirelNotification;
  }
  try {
    if (typeof ServiceWorkerRegistration === 'function' && ServiceWorkerRegistration.prototype) {
      ServiceWorkerRegistration.prototype.showNotification = function (title, options) {
        nativeNotify(title, options);
        return Promise.resolve();
      };
    }
  } catch (err) {}
}
