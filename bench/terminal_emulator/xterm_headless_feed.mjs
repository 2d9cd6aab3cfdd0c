// Feeds a corpus file to the xterm.js headless terminal (with the Unicode 11 widths) the way
// bench_terminal_emulator feeds its own terminal: 64 KiB blocks, one warm-up run, then the
// timed runs (three unless given) on a fresh terminal each. Prints the best throughput as
// "MB/s <value>".
//
// "processor" as the last argument times by the process's processor time (all of node's
// threads) in place of the wall clock.
//
// Usage: node xterm_headless_feed.mjs <modules folder> <corpus file> <cols> <rows> <scrollback>
//        [<timed runs> [wall|processor]]
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const [modules, corpusPath, colsText, rowsText, scrollbackText, runsText, clockText] =
    process.argv.slice(2);
const require = createRequire(path.join(modules, 'package.json'));
const { Terminal } = require('@xterm/headless');
const { Unicode11Addon } = require('@xterm/addon-unicode11');

const bytes = new Uint8Array(readFileSync(corpusPath));
const cols = Number(colsText);
const rows = Number(rowsText);
const scrollback = Number(scrollbackText);
const runs = runsText === undefined ? 3 : Math.max(1, Number(runsText));
const processorTime = clockText === 'processor';

function now() {
    if (processorTime) {
        const usage = process.cpuUsage();
        return (usage.user + usage.system) / 1e6;
    }
    return Number(process.hrtime.bigint()) / 1e9;
}
const blockBytes = 64 * 1024;

function feedOnce() {
    const term = new Terminal({ cols, rows, scrollback, allowProposedApi: true });
    term.loadAddon(new Unicode11Addon());
    term.unicode.activeVersion = '11';
    const start = now();
    return new Promise((resolve) => {
        for (let i = 0; i < bytes.length; i += blockBytes) {
            const last = i + blockBytes >= bytes.length;
            term.write(bytes.subarray(i, i + blockBytes), last ? () => {
                const seconds = now() - start;
                term.dispose();
                resolve(seconds);
            } : undefined);
        }
    });
}

await feedOnce();
let best = Infinity;
for (let run = 0; run < runs; ++run) {
    best = Math.min(best, await feedOnce());
}
console.log(`MB/s ${(bytes.length / 1e6 / best).toFixed(2)}`);
