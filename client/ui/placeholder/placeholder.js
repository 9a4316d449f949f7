// The placeholder lock screen, embedded when the web interface is not built.
// It speaks the same native protocol as the real interface:
//   page -> native: window.webkit.messageHandlers.qv.postMessage(JSON text of
//                   {"kind":"invoke","id":N,"cmd":"name","args":{...}} or
//                   {"kind":"dialog","id":N,"title",...,"okLabel",...,"cancelLabel":...})
//   native -> page: window.__qv_native.reply(id, ok, payloadJson)
//                   window.__qv_native.event(name, payloadJson)
// It follows the engine's reports the way the lock screen does: the first
// failed connection or a report without a session locks the window; a report
// with an active session unlocks it.
(function () {
  'use strict';

  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  // What the page saw, for the tests that drive it.
  const seen = { events: [], answers: [] };
  window.__qv_placeholder = seen;

  window.__qv_native = {
    reply(id, ok, payloadJson) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      let value = null;
      try {
        value = JSON.parse(payloadJson);
      } catch (e) {
        value = payloadJson;
      }
      seen.answers.push({ cmd: call.cmd, ok: ok, value: value });
      if (ok) call.resolve(value);
      else call.reject(value);
    },
    event(name, payloadJson) {
      let payload = null;
      try {
        payload = JSON.parse(payloadJson);
      } catch (e) {
        payload = payloadJson;
      }
      seen.events.push({ name: name, payload: payload });
      for (const handler of listeners.get(name) || []) handler(payload);
    },
  };

  function request(kind, label, fields) {
    return new Promise(function (resolve, reject) {
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qv;
      if (!handler) {
        reject('no native bridge');
        return;
      }
      const id = nextId++;
      pending.set(id, { cmd: label, resolve: resolve, reject: reject });
      handler.postMessage(JSON.stringify(Object.assign({ kind: kind, id: id }, fields)));
    });
  }

  function invoke(cmd, args) {
    return request('invoke', cmd, { cmd: cmd, args: args || {} });
  }
  window.__qv_invoke = invoke;
  // A native message dialog; answers true when OK was chosen.
  window.__qv_dialog = function (title, message, level, okLabel, cancelLabel) {
    return request('dialog', 'dialog', {
      title: title,
      message: message,
      level: level,
      okLabel: okLabel,
      cancelLabel: cancelLabel,
    });
  };

  function listen(name, handler) {
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(handler);
  }

  function show(id, text) {
    document.getElementById(id).textContent = text;
  }

  let locked = null;
  async function setLocked(next, displayMode) {
    if (locked === next) return;
    locked = next;
    const args = { locked: next, displayMode: displayMode || null };
    try {
      const prepared = await invoke('prepare_window', args);
      const revealed = await invoke('reveal_window', args);
      show('answer', 'prepare_window → ' + JSON.stringify(prepared) + ', reveal_window → ' + JSON.stringify(revealed));
    } catch (failure) {
      show('answer', 'window command failed: ' + failure);
    }
  }

  function sessionActive(session) {
    if (!session || typeof session.session_id !== 'string' || session.session_id.trim() === '') return false;
    return session.status === 'Online' || session.status === 'Paused' || session.status === 'Busy';
  }

  listen('client-runtime-state', function (report) {
    if (!report || typeof report.type !== 'string') return;
    switch (report.type) {
      case 'connecting':
        show('state', 'Connecting to the cafe server…');
        break;
      case 'connection_failed':
        show('state', 'No connection to the cafe server');
        if (locked === null) setLocked(true);
        break;
      case 'server_sync':
        if (sessionActive(report.session)) {
          show('state', 'Session active');
          setLocked(false, report.display_mode);
        } else if (report.kiosk_mode) {
          show('state', 'Locked');
          setLocked(true);
        } else {
          show('state', 'Open');
          setLocked(false, report.display_mode);
        }
        break;
      case 'timer_tick':
        if (typeof report.clock_hms === 'string') show('clock', report.clock_hms.slice(0, 5));
        break;
    }
  });

  function tick() {
    const now = new Date();
    const text = String(now.getHours()).padStart(2, '0') + ':' + String(now.getMinutes()).padStart(2, '0');
    show('clock', text);
    setTimeout(tick, 60000 - (now.getSeconds() * 1000 + now.getMilliseconds()) + 5);
  }
  tick();
})();
