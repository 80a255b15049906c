// The live scoreboard: shows what the server's documents say, texts as the
// server wrote them (times, gaps, the clock), so that this page applies no
// race rule of its own. Updates come pushed from /events; where the push
// stream cannot be had the page asks /api/results and /api/passings every
// two seconds instead. Texts from the start list only ever go in as text.
(function () {
  'use strict';

  var POLL_MS = 2000;
  // A browser gives up on a stream the server refused (a full server's
  // 503); after this long the page tries it again.
  var STREAM_RETRY_MS = 30000;
  var PASSINGS_SHOWN = 30;
  var NO_CLOCK = '\u2013:\u2013\u2013';
  var STATE_TEXTS = { none: 'No race', running: 'Running', stopped: 'Finished' };
  var RESULT_COLUMNS = ['rank', 'bib', 'name', 'laps', 'last', 'gap'];
  var PASSING_PARTS = ['at', 'bib', 'name', 'lap', 'laptime'];

  var clock, stateLabel, connection, ranking, noResults, passingsList, noPassings;
  var passings = []; // newest first, as shown
  var source = null;
  var pollTimer = null;

  function setText(element, text) {
    if (element.textContent !== text)
      element.textContent = text;
  }

  function setConnection(mode, text) {
    connection.setAttribute('data-mode', mode);
    setText(connection, text);
  }

  function showRace(race) {
    if (!race)
      return;
    document.body.setAttribute('data-state', race.state);
    setText(clock, race.clockText || NO_CLOCK);
    setText(stateLabel, STATE_TEXTS[race.state] || '');
  }

  function resultTexts(row, splitCount) {
    var texts = [row.rank === null ? '' : String(row.rank), row.bib, row.name, String(row.laps), row.lastLapText,
                 row.gapText];
    var splits = row.splitsText || [];
    for (var i = 0; i < splitCount; ++i)
      texts.push(splits[i] || '');
    return texts;
  }

  // A column per split point of the course after the fixed ones, named
  // after the point; the course only ever adds points, but a new race may
  // have others, so the heading is taken whole whenever it differs.
  function showSplitHeadings(points) {
    var heading = ranking.tHead.rows[0];
    var shown = [];
    for (var c = RESULT_COLUMNS.length; c < heading.cells.length; ++c)
      shown.push(heading.cells[c].textContent);
    if (shown.join('\n') === points.join('\n') && shown.length === points.length)
      return;
    while (heading.cells.length > RESULT_COLUMNS.length)
      heading.deleteCell(-1);
    for (var p = 0; p < points.length; ++p) {
      var th = document.createElement('th');
      th.className = 'split';
      th.scope = 'col';
      th.textContent = points[p];
      th.title = points[p];
      heading.appendChild(th);
    }
  }

  function fitCells(tr, count) {
    while (tr.cells.length > count)
      tr.deleteCell(-1);
    while (tr.cells.length < count) {
      var c = tr.cells.length;
      tr.insertCell(-1).className = c < RESULT_COLUMNS.length ? RESULT_COLUMNS[c] : 'split';
    }
  }

  function showResults(doc) {
    showRace(doc.race);
    var rows = doc.results || [];
    var points = doc.splitPoints || [];
    showSplitHeadings(points);
    var body = ranking.tBodies[0];
    for (var i = 0; i < rows.length; ++i) {
      var tr = body.rows[i] || body.insertRow(-1);
      fitCells(tr, RESULT_COLUMNS.length + points.length);
      var texts = resultTexts(rows[i], points.length);
      for (var t = 0; t < texts.length; ++t)
        setText(tr.cells[t], texts[t]);
      tr.setAttribute('data-bib', rows[i].bib);
      // A tag's id may not fit the column.
      tr.cells[1].title = rows[i].bib;
      tr.classList.toggle('unknown', !!rows[i].unknown);
      tr.classList.toggle('suspect', !!rows[i].suspect);
      tr.classList.toggle('finished', !!rows[i].finished);
    }
    while (body.rows.length > rows.length)
      body.deleteRow(-1);
    noResults.hidden = rows.length > 0;
  }

  function passingItem(passing, fresh) {
    var li = document.createElement('li');
    li.setAttribute('data-id', String(passing.id));
    if (fresh)
      li.className = 'new';
    for (var i = 0; i < PASSING_PARTS.length; ++i) {
      var span = document.createElement('span');
      span.className = PASSING_PARTS[i];
      li.appendChild(span);
    }
    return li;
  }

  // Passings that arrive on top of the list are highlighted a moment; a
  // list taken whole (on opening, after a correction) is not.
  function showPassings(fresh) {
    var items = {};
    var children = passingsList.children;
    for (var i = 0; i < children.length; ++i)
      items[children[i].getAttribute('data-id')] = children[i];
    for (var p = 0; p < passings.length; ++p) {
      var passing = passings[p];
      var li = items[String(passing.id)] || passingItem(passing, fresh);
      var texts = [passing.atText, passing.bib, passing.name, 'Lap ' + passing.lap, passing.lapText];
      for (var s = 0; s < texts.length; ++s)
        setText(li.children[s], texts[s]);
      if (passingsList.children[p] !== li)
        passingsList.insertBefore(li, passingsList.children[p] || null);
    }
    while (passingsList.children.length > passings.length)
      passingsList.removeChild(passingsList.lastElementChild);
    noPassings.hidden = passings.length > 0;
  }

  // A document with reset replaces the list; one without goes on top.
  function takePassings(doc) {
    var incoming = doc.passings || [];
    if (doc.reset) {
      passings = incoming.slice();
    } else {
      var fresh = {};
      incoming.forEach(function (passing) { fresh[passing.id] = true; });
      passings = incoming.concat(passings.filter(function (passing) { return !fresh[passing.id]; }));
    }
    passings.sort(function (a, b) { return b.atMs - a.atMs || b.id - a.id; });
    if (passings.length > PASSINGS_SHOWN)
      passings.length = PASSINGS_SHOWN;
    showPassings(!doc.reset);
  }

  function fetchJson(url) {
    return fetch(url, { cache: 'no-store' }).then(function (response) {
      if (!response.ok)
        throw new Error('HTTP ' + response.status);
      return response.json();
    });
  }

  function poll() {
    Promise.all([fetchJson('/api/results'), fetchJson('/api/passings')]).then(function (docs) {
      if (pollTimer === null)
        return; // the stream took over meanwhile
      showResults(docs[0]);
      docs[1].reset = true;
      takePassings(docs[1]);
      setConnection('polling', 'every 2 s');
    }, function () {
      if (pollTimer !== null)
        setConnection('offline', 'no connection');
    });
  }

  function startPolling() {
    if (pollTimer !== null)
      return;
    pollTimer = setInterval(poll, POLL_MS);
    poll();
  }

  function stopPolling() {
    if (pollTimer === null)
      return;
    clearInterval(pollTimer);
    pollTimer = null;
  }

  function listen() {
    if (!window.EventSource) {
      startPolling();
      return;
    }
    source = new EventSource('/events');
    source.addEventListener('open', function () {
      stopPolling();
      setConnection('live', 'live');
    });
    source.addEventListener('results', function (e) { showResults(JSON.parse(e.data)); });
    source.addEventListener('clock', function (e) { showRace(JSON.parse(e.data).race); });
    source.addEventListener('passings', function (e) { takePassings(JSON.parse(e.data)); });
    source.addEventListener('error', function () {
      // The browser reconnects by itself after a network error; the page
      // polls meanwhile, and for good when the browser gave up.
      startPolling();
      if (source && source.readyState === EventSource.CLOSED) {
        source = null;
        setTimeout(listen, STREAM_RETRY_MS);
      }
    });
  }

  function start() {
    clock = document.getElementById('clock');
    stateLabel = document.getElementById('state');
    connection = document.getElementById('connection');
    ranking = document.getElementById('ranking');
    noResults = document.getElementById('no-results');
    passingsList = document.getElementById('passings');
    noPassings = document.getElementById('no-passings');
    listen();
  }

  if (document.readyState === 'loading')
    document.addEventListener('DOMContentLoaded', start);
  else
    start();
}());
