// The page's web notifications become native ones: the page sees a granted, working
// Notification interface whose notifications go to the shell's `notify` command.
// `Notifications.install()` puts it in place.

const Notifications = (() => {
  function nativeNotify(title, options) {
    const opts = options == null ? {} : options;
    // Only the title and the body cross; icons, tags, actions and the rest are dropped.
    invokeQuietly('notify', {
      title: title == null ? '' : String(title),
      body: opts.body == null ? '' : String(opts.body)
    });
  }

  function MirelNotification(title, options) {
    if (!new.target)
      throw new TypeError("Failed to construct 'Notification': Please use the 'new' operator.");
    nativeNotify(title, options);
    this.title = title;
    this.body = options == null ? undefined : options.body;
    // The native notification never calls back into the page.
    this.onclick = null;
    this.onclose = null;
    this.onerror = null;
    this.onshow = null;
  }

  MirelNotification.prototype.close = () => {};
  MirelNotification.prototype.addEventListener = () => {};
  MirelNotification.prototype.removeEventListener = () => {};
  MirelNotification.prototype.dispatchEvent = () => false;
  MirelNotification.permission = 'granted';
  MirelNotification.maxActions = 0;
  MirelNotification.requestPermission = callback => {
    if (typeof callback === 'function') {
      try {
        callback('granted');
      } catch {}
    }
    return Promise.resolve('granted');
  };

  function install() {
    try {
      Object.defineProperty(window, 'Notification', { value: MirelNotification, writable: true, configurable: true });
    } catch {
      window.Notification = MirelNotification;
    }
    try {
      if (typeof ServiceWorkerRegistration === 'function' && ServiceWorkerRegistration.prototype) {
        ServiceWorkerRegistration.prototype.showNotification = (title, options) => {
          nativeNotify(title, options);
          return Promise.resolve();
        };
      }
    } catch {}
  }

  return { install };
})();
