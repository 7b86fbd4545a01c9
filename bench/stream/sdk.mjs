// Reads the benchmark's event stream with the openai SDK, the way an application using the SDK
// would: one streamed chat completion, every chunk object taken from the async iterator.
// Usage: node sdk.mjs URL RUNS [count]
//   prints one line per run: "<events> <seconds> <content chars> <CPU seconds>", after one
//   unmeasured run that warms up the connection pool and the JIT ("count": RUNS runs, no warm-up,
//   for counting the connections one client opens).
import OpenAI from 'openai';

const [url, runsText, mode] = process.argv.slice(2);
const client = new OpenAI({ apiKey: 'bench', baseURL: url + '/v1', maxRetries: 0 });
const first = mode === 'count' ? 1 : 0;

for (let run = first; run <= Number(runsText); ++run) {
  const start = process.hrtime.bigint();
  const cpuStart = process.cpuUsage();
  const stream = await client.chat.completions.create({
    model: 'bench',
    messages: [{ role: 'user', content: 'Hi' }],
    stream: true,
  });
  let events = 0;
  let chars = 0;
  for await (const chunk of stream) {
    events += 1;
    chars += (chunk.choices[0]?.delta?.content ?? '').length;
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const cpu = process.cpuUsage(cpuStart);
  if (run > 0) console.log(`${events} ${seconds} ${chars} ${(cpu.user + cpu.system) / 1e6}`);
}
