// The page side of the qor-analytics component runtime.
// Applies the edit lists the runtime sends (as JSON data) and posts DOM events back through
// the one script message handler "qor". Nodes get text through textContent/data and
// attributes through setAttribute only; nothing here parses markup.
(function () {
  'use strict';
  if (window.__qor) return;

  var channel = window.webkit.messageHandlers.qor;
  var nodes = new Map();      // id -> Node; 0 is the body
  var listeners = new Map();  // id -> Map(type -> function)
  var lastInput = new Map();  // id -> seq of the last input/change event that node posted
  var seq = 0;

  nodes.set(0, document.body);

  function post(message) {
    channel.postMessage(JSON.stringify(message));
  }

  function valueOf(node) {
    if (node instanceof HTMLInputElement && (node.type === 'checkbox' || node.type === 'radio')) {
      return node.checked ? 'true' : 'false';
    }
    if (node instanceof HTMLInputElement || node instanceof HTMLTextAreaElement ||
        node instanceof HTMLSelectElement) {
      return node.value;
    }
    return '';
  }

  function inField(target) {
    return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement ||
        target instanceof HTMLSelectElement || (target && target.isContentEditable === true);
  }
  var navKeys = {ArrowUp: 1, ArrowDown: 1, ArrowLeft: 1, ArrowRight: 1, Home: 1, End: 1, PageUp: 1, PageDown: 1, ' ': 1};

  function listen(id, type, flags) {
    var node = nodes.get(id);
    if (!node) return;
    unlisten(id, type);
    var framed = false;
    var fn = function (ev) {
      // The window lost the focus (another window took it): the element keeps the page's focus,
      // so for the page nothing lost it.
      if ((type === 'blur' || type === 'focusout') && !document.hasFocus()) return;
      if (type === 'scroll') {
        // At most one scroll report a frame, with where the node is scrolled to then.
        if (framed) return;
        framed = true;
        requestAnimationFrame(function () {
          framed = false;
          post({node: id, type: type, value: Math.round(node.scrollLeft) + ' ' + node.clientWidth, key: '', mods: 0,
                seq: ++seq});
        });
        return;
      }
      if (flags & 1) ev.preventDefault();
      if ((flags & 2) && navKeys[ev.key] === 1 && !inField(ev.target)) ev.preventDefault();
      var n = ++seq;
      if (type === 'input' || type === 'change') lastInput.set(id, n);
      var mods = (ev.ctrlKey ? 1 : 0) | (ev.shiftKey ? 2 : 0) | (ev.altKey ? 4 : 0) | (ev.metaKey ? 8 : 0) |
          (inField(ev.target) ? 16 : 0);
      post({node: id, type: type, value: valueOf(node), key: typeof ev.key === 'string' ? ev.key : '', mods: mods,
            seq: n});
    };
    node.addEventListener(type, fn);
    var byType = listeners.get(id);
    if (!byType) listeners.set(id, byType = new Map());
    byType.set(type, fn);
  }

  function unlisten(id, type) {
    var byType = listeners.get(id);
    var fn = byType && byType.get(type);
    if (!fn) return;
    nodes.get(id).removeEventListener(type, fn);
    byType.delete(type);
  }

  function forget(node) {
    if (node.__qorId !== undefined) {
      nodes.delete(node.__qorId);
      listeners.delete(node.__qorId);
      lastInput.delete(node.__qorId);
    }
    for (var c = node.firstChild; c; c = c.nextSibling) forget(c);
  }

  function setValue(id, node, value, ack) {
    // The user typed after the state this patch was made from: a later patch brings the
    // value that includes those keystrokes, so leave the field alone.
    if ((lastInput.get(id) || 0) > ack) return;
    if (node.value === value) return;
    var focused = document.activeElement === node;
    var start = null, end = null, dir = 'none';
    if (focused) {
      try {
        start = node.selectionStart; end = node.selectionEnd; dir = node.selectionDirection || 'none';
      } catch (e) { start = null; }
    }
    node.value = value;
    if (focused && typeof start === 'number') {
      var n = node.value.length;
      try { node.setSelectionRange(Math.min(start, n), Math.min(end, n), dir); } catch (e) { /* not a text field */ }
    }
  }

  function setProp(id, node, name, value, ack) {
    if (name === 'value') setValue(id, node, value, ack);
    else if (name === 'checked') node.checked = value === true;
  }

  // A whole new subtree, in pre-order (see PROTOCOL.md): a node without an id is numbered one
  // after the node built before it.
  var lastBuilt = 0;
  // The element that got a new `data-focus` in this patch: focused (and scrolled into view)
  // once the whole patch is in place.
  var focusNext = null;
  var scrollNext = null;  // likewise for `data-scroll`: scrolled into view, the focus left alone
  function build(spec, ack) {
    var id, i = 0;
    if (typeof spec === 'string') {
      id = ++lastBuilt;
      var s = document.createTextNode(spec);
      s.__qorId = id;
      nodes.set(id, s);
      return s;
    }
    if (typeof spec[0] === 'number') { id = spec[0]; i = 1; } else { id = lastBuilt + 1; }
    lastBuilt = id;
    if (spec[i] === 0) {
      var t = document.createTextNode(spec[i + 1]);
      t.__qorId = id;
      nodes.set(id, t);
      return t;
    }
    var el = document.createElement(spec[i]);
    el.__qorId = id;
    nodes.set(id, el);
    var attrs = spec[i + 1] || [], kids = spec[i + 2] || [], listens = spec[i + 3] || [], props = spec[i + 4] || [], k;
    for (k = 0; k < attrs.length; k += 2) {
      el.setAttribute(attrs[k], attrs[k + 1]);
      if (attrs[k] === 'data-focus') focusNext = el;
      if (attrs[k] === 'data-scroll') scrollNext = el;
    }
    for (k = 0; k < kids.length; k++) el.appendChild(build(kids[k], ack));
    for (k = 0; k < listens.length; k += 2) listen(id, listens[k], listens[k + 1]);
    for (k = 0; k < props.length; k += 2) setProp(id, el, props[k], props[k + 1], ack);
    return el;
  }

  function apply(patch) {
    var ops = patch.ops, ack = patch.ack || 0;
    for (var i = 0; i < ops.length; i++) {
      var op = ops[i], node = nodes.get(op[1]);
      switch (op[0]) {
        case 'set_text':
          if (node) node.data = op[2];
          break;
        case 'set_attr':
          if (node) {
            node.setAttribute(op[2], op[3]);
            if (op[2] === 'data-focus') focusNext = node;
            if (op[2] === 'data-scroll') scrollNext = node;
          }
          break;
        case 'remove_attr':
          if (node) node.removeAttribute(op[2]);
          break;
        case 'set_prop':
          if (node) setProp(op[1], node, op[2], op[3], ack);
          break;
        case 'tree':
          if (node) node.insertBefore(build(op[3], ack), op[2] ? (nodes.get(op[2]) || null) : null);
          break;
        case 'insert': {
          var child = nodes.get(op[2]);
          if (node && child) node.insertBefore(child, op[3] ? (nodes.get(op[3]) || null) : null);
          break;
        }
        case 'remove':
          if (node) {
            if (node.parentNode) node.parentNode.removeChild(node);
            forget(node);
          }
          break;
        case 'listen':
          listen(op[1], op[2], op[3]);
          break;
        case 'unlisten':
          unlisten(op[1], op[2]);
          break;
      }
    }
    if (scrollNext) {
      var shown = scrollNext;
      scrollNext = null;
      if (shown.isConnected) shown.scrollIntoView({block: 'nearest', inline: 'center'});
    }
    if (focusNext) {
      var target = focusNext;
      focusNext = null;
      if (target.isConnected) {
        target.focus({preventScroll: true});
        target.scrollIntoView({block: 'nearest', inline: 'nearest'});
      }
    }
  }

  Object.defineProperty(window, '__qor', {
    value: Object.freeze({
      // `text` is the patch as a JSON string, handed over as a function argument.
      apply: function (text) { apply(JSON.parse(text)); },
      node: function (id) { return nodes.get(id) || null; },
      id: function (node) { return node && node.__qorId !== undefined ? node.__qorId : -1; }
    })
  });
  post({type: 'ready'});
})();
