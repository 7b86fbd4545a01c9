// Runs tessary-cli as the client of one MCP conformance scenario: the sign-in scenarios call a
// tool named test-tool; the others list tools or call the tool the scenario serves, answering
// the server's questions with the defaults of its form. The suite appends the server's
// URL to this command and describes the scenario in MCP_CONFORMANCE_SCENARIO and
// MCP_CONFORMANCE_CONTEXT (the client registered beforehand: id, secret, private key). Each run
// gets a store of its own, and the "browser" follows the authorization server's redirect back to
// the client's loopback address, as a user's browser would after the user agreed.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const cli = process.env.TESSARY_CLI;
const url = process.argv.at(-1);
if (!cli || !url) {
  console.error('usage: TESSARY_CLI=path node adapter.mjs SERVER_URL');
  process.exit(2);
}
const scenario = process.env.MCP_CONFORMANCE_SCENARIO ?? '';
const context = JSON.parse(process.env.MCP_CONFORMANCE_CONTEXT ?? '{}');

const dir = mkdtempSync(join(tmpdir(), 'tessary-conformance-'));
// What the client does in a scenario that is no sign-in: the action and its arguments.
const plain = {
  initialize: ['tools'],
  tools_call: ['call', 'add_numbers', '{"a":2,"b":3}'],
  'elicitation-sep1034-client-defaults': ['call', '--elicit', 'accept-defaults', 'test_client_elicitation_defaults', '{}'],
  'sse-retry': ['call', 'test_reconnection', '{}'],
};
const action = plain[scenario];
const args = ['mcp', action ? action[0] : 'call', '--url', url, '--dir', join(dir, 'store'),
  // The address this client's metadata document would be published at in this test's world.
  '--oauth-client-metadata-url', 'https://conformance-test.local/client-metadata.json'];
if (context.client_id) args.push('--oauth-client-id', context.client_id);
if (context.client_secret) {
  // Through a file: on the command line it would show in the process list.
  const secret = join(dir, 'client-secret');
  writeFileSync(secret, context.client_secret + '\n', { mode: 0o600 });
  args.push('--oauth-client-secret-file', secret);
}
if (context.private_key_pem) {
  const key = join(dir, 'client-key.pem');
  writeFileSync(key, context.private_key_pem, { mode: 0o600 });
  args.push('--oauth-private-key', key);
}
if (scenario.startsWith('auth/client-credentials')) args.push('--oauth-client-credentials');
args.push(...(action ? action.slice(1) : ['test-tool', '{}']));

const run = spawnSync(cli, args, {
  stdio: 'inherit',
  timeout: 60_000,
  env: { ...process.env, BROWSER: 'curl -sS -L -o /dev/null --max-time 20', TESSARY_STORAGE_PASSPHRASE: 'conformance' },
});
rmSync(dir, { recursive: true, force: true });
process.exit(run.status ?? 1);
