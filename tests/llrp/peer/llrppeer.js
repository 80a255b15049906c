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
//                        comma-separated) every PEER_REPORT_MS
'use strict';

const readline = require('readline');
const net = require('net');
const { LLRPMessage, LLRPServer } = require('llrpjs');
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
    server.on('disconnect', stopReports);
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
        case 'SET_READER_CONFIG': answer('SET_READER_CONFIG_RESPONSE', msg); break;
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
        case 'KEEPALIVE_ACK': break;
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

const mode = process.argv[2];
if (mode === 'decode')
    lines(decode);
else if (mode === 'encode')
    lines(encode);
else if (mode === 'reader')
    reader().catch(e => { process.stderr.write(`${e.stack}\n`); process.exit(1); });
else {
    process.stderr.write('usage: llrppeer.js decode|encode|reader\n');
    process.exit(2);
}
