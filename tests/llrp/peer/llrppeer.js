#!/usr/bin/env node
// An outside LLRP implementation for the tests to hold our codec against:
// llrpjs, installed by npm into the build tree and found through NODE_PATH.
//
//   llrppeer.js decode   hex messages on stdin, one a line; a JSON line out
//                        for each ({"error": "..."} when llrpjs refuses it)
//   llrppeer.js encode   llrpjs JSON messages on stdin, one a line; a hex
//                        line out for each (or {"error": ...})
//   llrppeer.js reader   a small reader on a free loopback port: prints
//                        "listening PORT", answers a client's configuration
//                        and, once its ROSpec is started, reports the tags
//                        named in the environment's PEER_TAGS (EPCs in hex,
//                        comma-separated) every PEER_REPORT_MS; it sends
//                        KEEPALIVE at the interval the client asks for,
//                        PEER_KEEPALIVES of them (then it goes quiet, its
//                        link open), and prints "acked ID" for each
//                        KEEPALIVE_ACK of the id it sent, "unasked ID" for
//                        one of an id it did not send, "keepalives over"
//                        once it stopped
//   llrppeer.js client   a client of the reader at PEER_PORT: connects,
//                        asks its capabilities, sets it up, adds and
//                        enables a ROSpec, acks each KEEPALIVE, and after
//                        PEER_READS tag reads and PEER_KEEPALIVES keepalives
//                        stops the ROSpec and closes; one JSON line per
//                        step ({"step": ...}), read ({"read": ...}) and
//                        keepalive ({"keepalive": ID})
'use strict';

const readline = require('readline');
const net = require('net');
const { LLRPMessage, LLRPServer, LLRPClient } = require('llrpjs');
const JSONbig = require('json-bigint');

function lines(handle) {
    const rl = readline.createInterface({ input: process.stdin, terminal: false });
    rl.on('line', line => {
        line = line.trim();
        if (!line)
            return;
        let out;
        try {
            out = handle(line);
        } catch (e) {
            out = JSON.stringify({ error: String(e && e.message || e) });
        }
        process.stdout.write(out + '\n');
    });
}

function decode(line) {
    const msg = new LLRPMessage(Buffer.from(line.replace(/\s+/g, ''), 'hex')).decode();
    return JSONbig.stringify(msg.toLLRPData());
}

function encode(line) {
    return new LLRPMessage(JSONbig.parse(line)).encode().getBuffer().toString('hex');
}

function nowIso() {
    return new Date().toISOString().replace(/\.(\d{3})Z$/, '.$1000Z');
}

// llrpjs's server takes its port as given: one is found free first, then
// handed over. Another program could take it in between; on loopback, within
// milliseconds, that is not worth guarding against.
function freePort() {
    return new Promise((resolve, reject) => {
        const probe = net.createServer();
        probe.once('error', reject);
        probe.listen(0, '127.0.0.1', () => {
            const port = probe.address().port;
            probe.close(() => resolve(port));
        });
    });
}

async function reader() {
    const port = await freePort();
    const tags = (process.env.PEER_TAGS || '').split(',').filter(Boolean);
    const every = Number(process.env.PEER_REPORT_MS || 200);
    const server = new LLRPServer({ host: '127.0.0.1', port });
    let ticker = null;
    let reportId = 1000;
    let startsWhenEnabled = false;
    const keepaliveCount = Number(process.env.PEER_KEEPALIVES || 0);
    let keepaliveTimer = null;
    let keepaliveId = 5000;
    const sentKeepalives = new Set();
    const stopKeepalives = () => {
        if (keepaliveTimer)
            clearInterval(keepaliveTimer);
        keepaliveTimer = null;
    };
    // At the client's interval, a given number of them.
    const startKeepalives = intervalMs => {
        stopKeepalives();
        let left = keepaliveCount;
        if (!intervalMs || left <= 0)
            return;
        keepaliveTimer = setInterval(() => {
            if (left-- <= 0) {
                stopKeepalives();
                process.stdout.write('keepalives over\n');
                return;
            }
            const id = keepaliveId++;
            sentKeepalives.add(id);
            server.send(new LLRPMessage({ id, type: 'KEEPALIVE', data: {} })).catch(() => stopKeepalives());
        }, intervalMs);
    };

    const stopReports = () => {
        if (ticker)
            clearInterval(ticker);
        ticker = null;
    };
    const answer = (type, request, extra) => server.send(new LLRPMessage({
        id: request.getMessageId(), type,
        data: { LLRPStatus: { StatusCode: 'M_Success', ErrorDescription: '' }, ...(extra || {}) }
    }));

    server.on('connection', () => {
        server.send(new LLRPMessage({
            id: 0, type: 'READER_EVENT_NOTIFICATION',
            data: { ReaderEventNotificationData: {
                UTCTimestamp: { Microseconds: nowIso() },
                ConnectionAttemptEvent: { Status: 'Success' } } }
        }));
    });
    server.on('disconnect', () => { stopReports(); stopKeepalives(); });
    server.on('error', e => process.stderr.write(`peer reader: ${e.message}\n`));
    server.on('message', msg => {
        const name = msg.getName();
        process.stderr.write(`peer reader got ${name}\n`);
        switch (name) {
        case 'GET_READER_CAPABILITIES':
            answer('GET_READER_CAPABILITIES_RESPONSE', msg, {
                GeneralDeviceCapabilities: {
                    MaxNumberOfAntennaSupported: 4, CanSetAntennaProperties: 0, HasUTCClockCapability: 1,
                    DeviceManufacturerName: 4711, ModelName: 42, ReaderFirmwareVersion: 'llrpjs-peer',
                    ReceiveSensitivityTableEntry: { Index: 1, ReceiveSensitivityValue: 0 },
                    GPIOCapabilities: { NumGPIs: 0, NumGPOs: 0 },
                    PerAntennaAirProtocol: { AntennaID: 1, ProtocolID: ['EPCGlobalClass1Gen2'] } } });
            break;
        case 'SET_READER_CONFIG': {
            const keepalive = msg.toLLRPData().data.KeepaliveSpec;
            if (keepalive)
                startKeepalives(keepalive.KeepaliveTriggerType === 'Periodic' ? Number(keepalive.PeriodicTriggerValue) : 0);
            answer('SET_READER_CONFIG_RESPONSE', msg);
            break;
        }
        case 'ADD_ROSPEC': {
            const trigger = msg.toLLRPData().data.ROSpec.ROBoundarySpec.ROSpecStartTrigger;
            startsWhenEnabled = trigger.ROSpecStartTriggerType === 'Immediate';
            answer('ADD_ROSPEC_RESPONSE', msg);
            break;
        }
        case 'DELETE_ROSPEC': stopReports(); answer('DELETE_ROSPEC_RESPONSE', msg); break;
        case 'ENABLE_ROSPEC':
            answer('ENABLE_ROSPEC_RESPONSE', msg);
            // An immediate start trigger starts the ROSpec as it is enabled.
            if (startsWhenEnabled)
                startReports();
            break;
        case 'DISABLE_ROSPEC': answer('DISABLE_ROSPEC_RESPONSE', msg); break;
        case 'STOP_ROSPEC': stopReports(); answer('STOP_ROSPEC_RESPONSE', msg); break;
        case 'START_ROSPEC':
            answer('START_ROSPEC_RESPONSE', msg);
            startReports();
            break;
        case 'KEEPALIVE_ACK': {
            const id = msg.getMessageId();
            process.stdout.write(`${sentKeepalives.delete(id) ? 'acked' : 'unasked'} ${id}\n`);
            break;
        }
        case 'CLOSE_CONNECTION':
            stopReports();
            answer('CLOSE_CONNECTION_RESPONSE', msg);
            break;
        default:
            server.send(new LLRPMessage({ id: msg.getMessageId(), type: 'ERROR_MESSAGE',
                data: { LLRPStatus: { StatusCode: 'M_UnsupportedMessage', ErrorDescription: name } } }));
        }
    });
    // Each tag in a report of its own, as a reader set to report every
    // tag sends them.
    const startReports = () => {
        stopReports();
        ticker = setInterval(() => {
            for (const epc of tags) {
                const epcParam = epc.length === 24 ? { EPC_96: { EPC: epc } } : { EPCData: { EPC: epc } };
                server.send(new LLRPMessage({
                    id: reportId++, type: 'RO_ACCESS_REPORT',
                    data: { TagReportData: { ...epcParam, AntennaID: { AntennaID: 1 },
                        PeakRSSI: { PeakRSSI: -50 },
                        FirstSeenTimestampUTC: { Microseconds: nowIso() } } }
                })).catch(() => stopReports());
            }
        }, every);
    };
    server.listen();
    // Listening comes a moment after listen() returns; a client told the
    // port before that is refused. The server behind llrpjs's says when.
    const announce = () => process.stdout.write(`listening ${port}\n`);
    const inner = server._server;
    if (inner && !inner.listening)
        inner.once('listening', announce);
    else
        announce();
    // The test ends us; a lost parent must not leave a reader behind.
    process.stdin.on('end', () => process.exit(0));
    process.stdin.resume();
}

async function client() {
    const out = o => process.stdout.write(JSONbig.stringify(o) + '\n');
    const wantReads = Number(process.env.PEER_READS || 10);
    const wantKeepalives = Number(process.env.PEER_KEEPALIVES || 2);
    const reader = new LLRPClient({ host: '127.0.0.1', port: Number(process.env.PEER_PORT) });
    // llrpjs takes one message from each chunk of bytes that arrives and
    // keeps the rest until the next chunk: it is fed nothing more until it
    // has no whole message left, or reports sent together would wait.
    let taken = 0;
    reader.on('message', () => { taken++; });
    const feed = reader.onData.bind(reader);
    reader.onData = async data => {
        let before;
        do {
            before = taken;
            await feed(data);
            data = Buffer.alloc(0);
        } while (taken > before);
    };
    reader.on('error', e => out({ error: String(e && e.message || e) }));
    let reads = 0;
    let keepalives = 0;
    let done;
    const enough = new Promise(resolve => { done = resolve; });
    const check = () => { if (reads >= wantReads && keepalives >= wantKeepalives) done(); };
    reader.on('KEEPALIVE', msg => {
        keepalives++;
        out({ keepalive: msg.getMessageId() });
        reader.send(new LLRPMessage({ id: msg.getMessageId(), type: 'KEEPALIVE_ACK', data: {} }));
        check();
    });
    reader.on('RO_ACCESS_REPORT', msg => {
        let list = msg.toLLRPData().data.TagReportData || [];
        if (!Array.isArray(list))
            list = [list];
        for (const tag of list) {
            const epc = tag.EPC_96 ? tag.EPC_96.EPC : tag.EPCData.EPC;
            out({ read: { epc, antenna: tag.AntennaID && tag.AntennaID.AntennaID,
                          rssi: tag.PeakRSSI && tag.PeakRSSI.PeakRSSI,
                          firstSeen: tag.FirstSeenTimestampUTC && tag.FirstSeenTimestampUTC.Microseconds } });
            reads++;
        }
        check();
    });
    // The reader speaks first, maybe before connect() comes back.
    const connected = new Promise(resolve => reader.once('READER_EVENT_NOTIFICATION', resolve));
    await reader.connect();
    const event = await connected;
    out({ step: 'connected', status: event.toLLRPData().data.ReaderEventNotificationData.ConnectionAttemptEvent.Status });
    const status = rsp => rsp.toLLRPData().data.LLRPStatus.StatusCode;
    const ask = async (type, data) => reader.transact(new LLRPMessage({ id: Math.floor(Math.random() * 1e6), type, data }), 10000);

    const caps = (await ask('GET_READER_CAPABILITIES', { RequestedData: 'All' })).toLLRPData().data;
    const table = caps.RegulatoryCapabilities.UHFBandCapabilities.TransmitPowerLevelTableEntry;
    out({ step: 'capabilities', status: caps.LLRPStatus.StatusCode,
          antennas: caps.GeneralDeviceCapabilities.MaxNumberOfAntennaSupported,
          powerEntries: table.length, highestIndex: table[table.length - 1].Index });
    const lowered = Math.floor(table.length / 2);
    out({ step: 'configured', status: status(await ask('SET_READER_CONFIG', {
        ResetToFactoryDefault: 1,
        AntennaConfiguration: { AntennaID: 1, RFTransmitter: { HopTableID: 1, ChannelIndex: 1, TransmitPower: table[lowered].Index } },
        ROReportSpec: { ROReportTrigger: 'Upon_N_Tags_Or_End_Of_ROSpec', N: 1,
            TagReportContentSelector: { EnableROSpecID: 0, EnableSpecIndex: 0, EnableInventoryParameterSpecID: 0,
                EnableAntennaID: 1, EnableChannelIndex: 0, EnablePeakRSSI: 1, EnableFirstSeenTimestamp: 1,
                EnableLastSeenTimestamp: 0, EnableTagSeenCount: 0, EnableAccessSpecID: 0 } },
        KeepaliveSpec: { KeepaliveTriggerType: 'Periodic', PeriodicTriggerValue: Number(process.env.PEER_KEEPALIVE_MS || 200) } })),
        power: table[lowered].TransmitPowerValue });
    const antenna = (await ask('GET_READER_CONFIG', { AntennaID: 1, RequestedData: 'AntennaConfiguration',
                                                      GPIPortNum: 0, GPOPortNum: 0 })).toLLRPData().data;
    out({ step: 'antenna', power: antenna.AntennaConfiguration.RFTransmitter.TransmitPower });
    out({ step: 'deleted', status: status(await ask('DELETE_ROSPEC', { ROSpecID: 0 })) });
    out({ step: 'added', status: status(await ask('ADD_ROSPEC', { ROSpec: {
        ROSpecID: 7, Priority: 0, CurrentState: 'Disabled',
        ROBoundarySpec: { ROSpecStartTrigger: { ROSpecStartTriggerType: 'Null' },
                          ROSpecStopTrigger: { ROSpecStopTriggerType: 'Null', DurationTriggerValue: 0 } },
        AISpec: { AntennaIDs: [1], AISpecStopTrigger: { AISpecStopTriggerType: 'Null', DurationTrigger: 0 },
                  InventoryParameterSpec: { InventoryParameterSpecID: 1, ProtocolID: 'EPCGlobalClass1Gen2' } } } })) });
    out({ step: 'enabled', status: status(await ask('ENABLE_ROSPEC', { ROSpecID: 7 })) });
    out({ step: 'started', status: status(await ask('START_ROSPEC', { ROSpecID: 7 })) });
    await enough;
    out({ step: 'stopped', status: status(await ask('STOP_ROSPEC', { ROSpecID: 7 })) });
    out({ step: 'closed', status: status(await ask('CLOSE_CONNECTION', {})) });
    await reader.disconnect();
    process.exit(0);
}

const mode = process.argv[2];
if (mode === 'decode')
    lines(decode);
else if (mode === 'encode')
    lines(encode);
else if (mode === 'reader')
    reader().catch(e => { process.stderr.write(`${e.stack}\n`); process.exit(1); });
else if (mode === 'client')
    client().catch(e => {
        process.stdout.write(JSON.stringify({ error: String(e && e.stack || e) }) + '\n');
        process.exit(1);
    });
else {
    process.stderr.write('usage: llrppeer.js decode|encode|reader|client\n');
    process.exit(2);
}
