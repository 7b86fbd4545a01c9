// The reference client's side of the MCP benchmark: the same measurements as mcpbench.cpp,
// against the same server, printed as one JSON line.
//   node sdk.mjs SERVER_SCRIPT CALLS   (the server started over stdio)
//   node sdk.mjs URL CALLS             (a running server over Streamable HTTP)
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { ListRootsRequestSchema } from '@modelcontextprotocol/sdk/types.js';

const [serverScript, callsText] = process.argv.slice(2);
const calls = Number(callsText || 2000);
const now = () => Number(process.hrtime.bigint()) / 1e6; // ms

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
const echo = (client, i) => client.callTool({ name: 'echo', arguments: { message: 'message ' + i } });

// The same capabilities as ours, so the server treats both clients alike. Connect-to-initialized
// is the median of several starts (the server's own start varies a lot on a busy machine); the
// last client makes the calls.
const connect = async () => {
  const client = new Client({ name: 'bench', version: '1.0.0' }, { capabilities: { roots: { listChanged: true }, sampling: {} } });
  client.setRequestHandler(ListRootsRequestSchema, async () => ({ roots: [] }));
  // The server gets the whole environment, as ours does (the SDK would otherwise pass a few
  // variables only, and a server's start time depends on its environment).
  await client.connect(serverScript.startsWith('http')
    ? new StreamableHTTPClientTransport(new URL(serverScript))
    : new StdioClientTransport({ command: 'node', args: [serverScript, 'stdio'], env: { ...process.env }, stderr: 'ignore' }));
  return client;
};
const connects = [];
let client = null;
for (let attempt = 0; attempt < 5; attempt++) {
  if (client) await client.close();
  const started = now();
  client = await connect();
  connects.push(now() - started);
}
connects.sort((a, b) => a - b);
const connectMs = connects[Math.floor(connects.length / 2)];

const latencies = [];
const sequentialStart = now();
for (let i = 0; i < calls; i++) {
  const t = now();
  const result = await echo(client, i);
  latencies.push(now() - t);
  if (result.content[0].text !== 'Echo: message ' + i) throw new Error('wrong answer');
}
const sequentialMs = now() - sequentialStart;
latencies.sort((a, b) => a - b);

let next = 0;
const concurrentStart = now();
await Promise.all(Array.from({ length: 32 }, async () => {
  while (next < calls) {
    const i = next++;
    const result = await echo(client, i);
    if (result.content[0].text !== 'Echo: message ' + i) throw new Error('wrong answer');
  }
}));
const concurrentMs = now() - concurrentStart;

const peakRssKb = process.resourceUsage().maxRSS;
await client.close();
console.log(JSON.stringify({
  connectMs, p50Ms: percentile(latencies, 50), p99Ms: percentile(latencies, 99),
  callsPerSecond1: calls / (sequentialMs / 1000), callsPerSecond32: calls / (concurrentMs / 1000), peakRssKb,
}));
