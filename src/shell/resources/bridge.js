// The page side of the command bridge, added to every top-level page at document start.
(() => {
  'use strict';
  if (window.__KRT__) return;

  const endpoint = 'krtipc://bridge/';
  const handlers = new Map();

  // The engine cannot hand a Blob body to the native side safely, so every body travels as
  // an ArrayBuffer.
  async function toBody(bytes) {
    if (bytes instanceof Blob) return await bytes.arrayBuffer();
    if (bytes instanceof ArrayBuffer || ArrayBuffer.isView(bytes)) return bytes;
    throw new TypeError('invoke expects an ArrayBuffer, a typed array or a Blob as body');
  }

  async function post(command, body, headers) {
    const response = await fetch(endpoint + encodeURIComponent(command), {
      method: 'POST',
      headers: { ...headers, 'x-krt-bridge': '1' },
      body,
    });
    const text = await response.text();
    let value = null;
    try {
      value = text === '' ? null : JSON.parse(text);
    } catch {
      value = text;
    }
    if (!response.ok) throw value;
    return value;
  }

  async function invoke(command, argsOrBytes, headers) {
    if (headers !== undefined) {
      const body = await toBody(argsOrBytes);
      return post(command, body, { ...headers, 'content-type': 'application/octet-stream' });
    }
    return post(command, JSON.stringify(argsOrBytes ?? {}), {
      'content-type': 'application/json',
    });
  }

  async function listen(event, handler) {
    await invoke('core:event:listen', { event });
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event).add(handler);
    return () => {
      const set = handlers.get(event);
      if (set) set.delete(handler);
      return invoke('core:event:unlisten', { event });
    };
  }

  function deliver(event, payload) {
    for (const handler of handlers.get(event) ?? []) {
      try {
        handler({ event, payload });
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  }

  Object.defineProperty(window, '__KRT__', {
    value: Object.freeze({ invoke, listen, __deliver: deliver }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
