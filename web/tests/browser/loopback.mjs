// The account server with its test control surface on its fixed port, as
// the native tests start it, and what the desktop worker does around it for
// the page's stories.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const serverProgram = process.env.ORVEL_ACCOUNT_SERVER ?? "";
export const LOCAL_ORIGIN = "http://127.0.0.1:8787";

// Starts the server and answers once it listens; `control` sends one of its
// test requests, which also stand in for the account website.
export async function loopbackServer() {
  const data = mkdtempSync(join(tmpdir(), "orvel-server-data-"));
  const child = spawn(serverProgram, ["--port", "8787", "--test-control", "--data", data], { stdio: ["ignore", "ignore", "ignore"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const control = async (method, path, body) => {
    const answer = await fetch(`${LOCAL_ORIGIN}${path}`, { method, headers: { "Content-Type": "application/json" }, body: body === undefined ? undefined : JSON.stringify(body) });
    return answer.json();
  };
  for (let tries = 0; ; tries += 1) {
    try {
      await control("GET", "/test/lists");
      break;
    } catch (error) {
      if (tries > 300) throw error;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }
  const close = async () => {
    child.kill();
    await exited;
    rmSync(data, { recursive: true, force: true });
  };
  return { control, close };
}

// Connects a workspace by the browser flow, approved on the website by the
// person signed in as `email`.
export async function connectWorkspace(workspace, server, deviceName, email = "person@example.com") {
  await workspace.request({ op: "set_environment", environment: "local" });
  await workspace.request({ op: "account_connect", device_name: deviceName });
  await server.control("POST", "/test/approve", { email });
  const { status } = await workspace.request({ op: "account_poll" });
  if (status !== "approved") throw new Error(`the connection of ${deviceName} was not approved: ${status}`);
  await workspace.request({ op: "account_status" });
  await workspace.request({ op: "sync" });
}

// What the worker does when the account's events say something changed:
// read the account, sync the lists and tell the page.
export async function accountChanged(workspace, host) {
  await workspace.request({ op: "account_status" });
  await workspace.request({ op: "sync" });
  await host.dispatch("orvel:snapshot", await workspace.request({ op: "snapshot" }));
}
