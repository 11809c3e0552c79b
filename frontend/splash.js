'use strict';

// Splash page: the brand animation, then splash_ready, after which the shell replaces this view.

const wait = ms => new Promise(resolve => setTimeout(resolve, ms));

// Two frames, so that the previous style change has been painted before the next one. A hidden
// page gets no frames (a start to the tray, a minimised window) and has nothing to paint, so
// there the wait ends at once, or when the page is hidden while it waits; without that the
// splash would never report and the next view would wait for the window to be shown.
const twoFrames = () => new Promise(resolve => {
  if (document.hidden) {
    resolve();
    return;
  }
  const done = () => {
    document.removeEventListener('visibilitychange', onHidden);
    resolve();
  };
  const onHidden = () => {
    if (document.hidden)
      done();
  };
  document.addEventListener('visibilitychange', onHidden);
  requestAnimationFrame(() => requestAnimationFrame(done));
});

// The name's face is requested explicitly: at DOMContentLoaded layout may not have asked for it
// yet, and the shift must be measured with the real font.
function fontsReady(name) {
  try {
    const fonts = document.fonts;
    if (!fonts || !fonts.ready)
      return Promise.resolve();
    const requested = typeof fonts.load === 'function'
      ? fonts.load(getComputedStyle(name).font, name.textContent).catch(() => {})
      : Promise.resolve();
    return requested.then(() => fonts.ready).catch(() => {});
  } catch {
    return Promise.resolve();
  }
}

function px(value) {
  const n = parseFloat(value);
  return isFinite(n) ? n : 0;
}

function measureShift(brand, name) {
  const style = getComputedStyle(brand);
  let gap = style.columnGap;
  if (!gap || gap === 'normal')
    gap = style.gap;
  return (px(gap) + name.getBoundingClientRect().width) / 2;
}

let reported = false;
function reportReady() {
  if (reported)
    return;
  reported = true;
  try {
    const shell = window.__SHELL__;
    if (!shell || !shell.core || typeof shell.core.invoke !== 'function')
      return;
    Promise.resolve(shell.core.invoke('splash_ready')).catch(() => {});
  } catch {
    // The shell decides what follows; the splash has nothing more to show.
  }
}

async function run() {
  const body = document.body;
  const $ = id => document.getElementById(id);
  const brand = $('brand'), logo = $('logo'), name = $('name'), track = $('track'), bar = $('bar');

  await fontsReady(name);

  brand.style.setProperty('--shift', measureShift(brand, name) + 'px');
  await twoFrames();

  body.classList.add('is-in');
  logo.classList.add('is-in');
  await wait(520);

  logo.classList.add('is-spin');
  brand.classList.add('is-settled');
  name.classList.add('is-in');
  track.classList.add('is-in');
  await twoFrames();

  bar.style.transition = 'transform 1.5s cubic-bezier(.3,.6,.2,1)';
  bar.style.transform = 'scaleX(.92)';
  await wait(1450);

  bar.style.transition = 'transform .32s ease';
  bar.style.transform = 'scaleX(1)';
  await wait(400);

  body.classList.add('is-out');
  await wait(300);

  reportReady();
}

// Should a step fail, the page still leaves and reports, so that the window never stays on the
// splash.
function start() {
  run().catch(() => {
    try {
      document.body.classList.add('is-out');
    } catch {
      // Nothing left to show; report all the same.
    }
    wait(300).then(reportReady);
  });
}

if (document.readyState === 'loading')
  document.addEventListener('DOMContentLoaded', start, { once: true });
else
  start();
