// Activity badges ("Выполняется: 1:02:05"), one per element: starting a badge on an element
// stops the one it had; stopping clears its text. The sweeping highlight is the style
// sheet's animation.

import './tooltips.js';
import { clock } from './clock.js';
import { tr } from './bridge.js';
import { formatElapsed } from './format.js';

const activityBadges = new Map();

function renderActivity(el, started) {
  el.textContent = tr('progress.activity', { time: formatElapsed(clock.now() - started) });
}

export function startActivity(el) {
  stopActivity(el);
  const started = clock.now();
  renderActivity(el, started);
  el.classList.add('activity');
  const timer = clock.setInterval(() => renderActivity(el, started), 1000);
  activityBadges.set(el, timer);
}

export function stopActivity(el) {
  if (!activityBadges.has(el)) return;
  clock.clearInterval(activityBadges.get(el));
  activityBadges.delete(el);
  el.textContent = '';
  el.classList.remove('activity');
}
