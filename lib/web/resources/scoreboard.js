// The live scoreboard: shows what the server's documents say, texts as the
// server wrote them (times, gaps, the clock), so that this page applies no
// race rule of its own. Updates come pushed from /events: the whole ranking
// once, then only what changed of it, row by row; where the push stream
// cannot be had the page asks /api/results and /api/passings every two
// seconds instead. Texts from the start list only ever go in as text.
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
  // The ranking's rows by rider key, and the version of the results they
  // show: a change is only ever applied to the version it was made from.
  var rowsByKey = Object.create(null);
  // The keys of the rows that share the rank of the row before them.
  var sharing = Object.create(null);
  var heldVersion = null;
  var splitCount = 0;
  // A change that did not fit is mended by fetching the whole document;
  // changes arriving meanwhile wait for it.
  var recovering = false;
  var waitingChanges = [];
  var wholeDocuments = 0; // counts whole documents shown, so a late fetch knows it was overtaken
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

  function fillRow(tr, row) {
    fitCells(tr, RESULT_COLUMNS.length + splitCount);
    var texts = resultTexts(row, splitCount);
    for (var t = 0; t < texts.length; ++t)
      setText(tr.cells[t], texts[t]);
    tr.setAttribute('data-bib', row.bib);
    tr.setAttribute('data-key', row.key);
    // A tag's id may not fit the column.
    tr.cells[1].title = row.bib;
    tr.classList.toggle('unknown', !!row.unknown);
    tr.classList.toggle('suspect', !!row.suspect);
    tr.classList.toggle('finished', !!row.finished);
  }

  function takeSplitPoints(points) {
    showSplitHeadings(points);
    if (points.length === splitCount)
      return;
    splitCount = points.length;
    for (var key in rowsByKey)
      fitCells(rowsByKey[key], RESULT_COLUMNS.length + splitCount);
  }

  function holdVersion(version) {
    heldVersion = version;
    ranking.setAttribute('data-version', String(version));
  }

  // The whole ranking: rows the page has already are kept (and moved only
  // where their order changed), the others made or dropped.
  function showResults(doc) {
    ++wholeDocuments;
    showRace(doc.race);
    takeSplitPoints(doc.splitPoints || []);
    var rows = doc.results || [];
    var body = ranking.tBodies[0];
    var kept = Object.create(null);
    var ordered = [];
    for (var i = 0; i < rows.length; ++i) {
      var key = rows[i].key;
      // Keys are unique in a race; should two rows share one all the same,
      // the second is shown too, and no change is ever made to them.
      var tr = !kept[key] && rowsByKey[key] || document.createElement('tr');
      fillRow(tr, rows[i]);
      if (!kept[key])
        kept[key] = tr;
      ordered.push(tr);
    }
    for (var old in rowsByKey) {
      if (!kept[old] && rowsByKey[old].parentNode === body)
        body.removeChild(rowsByKey[old]);
    }
    for (var r = 0; r < ordered.length; ++r) {
      if (body.rows[r] !== ordered[r])
        body.insertBefore(ordered[r], body.rows[r] || null);
    }
    // What is left after them is a row of a shared key from before.
    while (body.rows.length > ordered.length)
      body.deleteRow(-1);
    rowsByKey = kept;
    sharing = Object.create(null);
    for (var s = 1; s < rows.length; ++s) {
      if (rows[s].rank !== null && rows[s].rank === rows[s - 1].rank)
        sharing[rows[s].key] = true;
    }
    holdVersion(doc.version);
    noResults.hidden = rows.length > 0;
  }

  // What changed since the version the page holds: changed and new rows,
  // rows gone, and the moves that put the rows in the new order.
  function applyChanges(doc) {
    if (recovering || heldVersion === null || doc.base !== heldVersion) {
      mendFrom(doc);
      return;
    }
    showRace(doc.race);
    if (doc.splitPoints)
      takeSplitPoints(doc.splitPoints);
    var body = ranking.tBodies[0];
    var rows = doc.rows || [];
    for (var i = 0; i < rows.length; ++i) {
      var key = rows[i].key;
      var tr = rowsByKey[key];
      if (!tr) {
        tr = rowsByKey[key] = document.createElement('tr');
        body.appendChild(tr);
      }
      fillRow(tr, rows[i]);
    }
    var removed = doc.removed || [];
    for (var g = 0; g < removed.length; ++g) {
      var gone = rowsByKey[removed[g]];
      if (gone && gone.parentNode === body)
        body.removeChild(gone);
      delete rowsByKey[removed[g]];
      delete sharing[removed[g]];
    }
    var moves = doc.moves || [];
    for (var m = 0; m < moves.length; ++m) {
      var moving = rowsByKey[moves[m][0]];
      var after = moves[m][1] === null ? null : rowsByKey[moves[m][1]];
      if (!moving || (moves[m][1] !== null && !after)) {
        mendFrom(doc);
        return;
      }
      var before = after ? after.nextSibling : body.firstChild;
      if (before !== moving)
        body.insertBefore(moving, before);
    }
    showRanks(body, doc);
    holdVersion(doc.version);
    noResults.hidden = body.rows.length > 0;
  }

  // A rider who passes others changes their ranks, not their rows: the
  // server tells how many rows are ranked and which of them share the rank
  // of the row before them (only where that changed), and each row's rank
  // follows from its place. The rows after the ranked ones have none.
  function showRanks(body, doc) {
    if (typeof doc.ranked !== 'number')
      return; // the rows sent carry their ranks
    var ties = doc.ties || [];
    for (var t = 0; t < ties.length; ++t) {
      if (ties[t][1])
        sharing[ties[t][0]] = true;
      else
        delete sharing[ties[t][0]];
    }
    var rows = body.rows;
    var rank = 0;
    for (var i = 0; i < rows.length; ++i) {
      if (i >= doc.ranked) {
        setText(rows[i].cells[0], '');
        continue;
      }
      if (!(i > 0 && sharing[rows[i].getAttribute('data-key')]))
        rank = i + 1;
      setText(rows[i].cells[0], String(rank));
    }
  }

  // A change made from a version the page does not hold: the whole
  // document instead, then the changes that came after it.
  function mendFrom(doc) {
    waitingChanges.push(doc);
    if (recovering)
      return;
    recovering = true;
    var shownBefore = wholeDocuments;
    fetchJson('/api/results').then(function (whole) {
      recovering = false;
      // A whole document that came pushed meanwhile is newer than this.
      if (wholeDocuments === shownBefore)
        showResults(whole);
      var waiting = waitingChanges;
      waitingChanges = [];
      for (var i = 0; i < waiting.length; ++i) {
        if (waiting[i].version > heldVersion)
          applyChanges(waiting[i]);
      }
    }, function () {
      // The next change will try again; the stream's next whole document,
      // or the polling, mends it as well.
      recovering = false;
      waitingChanges = [];
    });
  }

  function showClock(doc) {
    showRace(doc.race);
    // The ranking is the same at this version as at the one held.
    if (heldVersion !== null && !recovering)
      holdVersion(doc.version);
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
    source.addEventListener('changes', function (e) { applyChanges(JSON.parse(e.data)); });
    source.addEventListener('clock', function (e) { showClock(JSON.parse(e.data)); });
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
