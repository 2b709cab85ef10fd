// An assistant program on the protocol's own client library: it registers,
// sends the person to authorise (printing the address as one JSON line),
// reads the address the browser came back to on standard input, takes its
// token and calls the tools. Usage: node client.mjs ORIGIN CALLBACK
import { createInterface } from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { UnauthorizedError } from "@modelcontextprotocol/sdk/client/auth.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [origin, callback] = process.argv.slice(2);
const input = createInterface({ input: process.stdin });
const lines = input[Symbol.asyncIterator]();
const say = (value) => process.stdout.write(JSON.stringify(value) + "\n");

const held = {};
const provider = {
  get redirectUrl() { return callback; },
  get clientMetadata() {
    return {
      client_name: "Scripted Assistant",
      redirect_uris: [callback],
      grant_types: ["authorization_code", "refresh_token"],
      response_types: ["code"],
      token_endpoint_auth_method: "none",
    };
  },
  state: () => "scripted-state",
  clientInformation: () => held.client,
  saveClientInformation: (client) => { held.client = client; },
  tokens: () => held.tokens,
  saveTokens: (tokens) => { held.tokens = tokens; },
  redirectToAuthorization: (url) => say({ authorize: url.toString() }),
  saveCodeVerifier: (verifier) => { held.verifier = verifier; },
  codeVerifier: () => held.verifier,
};

const endpoint = new URL("/mcp", origin);
const connect = async () => {
  const client = new Client({ name: "scripted-assistant", version: "1.0.0" });
  await client.connect(new StreamableHTTPClientTransport(endpoint, { authProvider: provider }));
  return client;
};

let client;
try {
  client = await connect();
} catch (error) {
  if (!(error instanceof UnauthorizedError)) throw error;
  const back = new URL((await lines.next()).value);
  if (back.searchParams.get("state") !== "scripted-state") throw new Error("the state came back changed");
  const transport = new StreamableHTTPClientTransport(endpoint, { authProvider: provider });
  await transport.finishAuth(back.searchParams.get("code"));
  client = await connect();
}

const text = (result) => JSON.parse(result.content[0].text);
const tools = (await client.listTools()).tools.map((tool) => tool.name);
const lists = text(await client.callTool({ name: "list_lists", arguments: {} }));
const groceries = lists.lists.find((list) => list.name === "Groceries");
const added = text(await client.callTool({
  name: "add_task",
  arguments: { list_id: groceries.id, text: "Buy milk tomorrow at 9am" },
}));
say({ tools, lists, added, version: client.getServerVersion(), scope: held.tokens.scope });
await client.close();
input.close();
