// Compares the URL parser (through url_probe) with Node's URL over a fixed,
// generated set of links. Usage: node url_differential.mjs PATH_TO_PROBE
import { spawnSync } from "node:child_process";

const probe = process.argv[2];
if (!probe) {
  console.error("usage: node url_differential.mjs PROBE");
  process.exit(2);
}

// A small seeded generator, so every run checks the same links.
let seed = 0x5eed1e55;
function random() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (items) => items[Math.floor(random() * items.length)];

const schemes = ["http", "https", "HTTP", "hTtPs", "ws", "wss", "ftp", "file", "foo", "orvel", "mailto",
  "blob", "a+b-c.d", "1http", "", "ht tp", "h_t"];
const separators = ["://", ":", ":/", ":///", ":\\\\", "://\\", ":////", ":\\/"];
const userinfos = ["", "", "", "user@", "user:pass@", "u:@", ":p@", "a@b@", "us%20er:pa ss@", "\u00fc:\u00df@",
  "@", "a:b:c@", "x[y]^|@"];
const hosts = ["example.com", "EXAMPLE.COM", "127.0.0.1", "127.1", "0x7f.0.0.1", "0177.0.0.1", "2130706433",
  "127.0.0.1.", "[::1]", "[::]", "[0:0:0:0:0:0:0:1]", "[::ffff:192.168.0.1]", "[1:2:3:4:5:6:7:8]", "[1::]",
  "[::1:2]", "[1:0:0:2:0:0:0:3]", "[1:0:0:0:2:0:0:3]", "[FE80::A]", "[fe80::1%25eth0]", "[::1", "[1:2:3:4:5:6:7:8:9]",
  "[::1.2.3]", "[::1.2.3.4.5]", "[1::2::3]", "[0::01.2.3.4]", "localhost", "LOCALHOST", "xn--9ca.com", "xn--a.com",
  "\u00e9.com", "ex%41mple.com", "a..b", "a.b.", "1.2.3.4.5", "256.0.0.1", "1.2.3.256", "1.2.65536", "1.16777216",
  "999999999999", "4294967295", "4294967296", "0x", "0x100000000", "a b", "a<b", "", "1.2.3.09", "foo.09", "foo.0x1",
  "a_b", "ex%00ample", "%zz", "ab--cd.com", "-x.com", "m\u00fcnchen.de", "fa\u00df.de", "\uff25\uff38.com",
  "a\u200db.com", "\ufb00.com", "h:", "h%3a", "a.%2e", "xn--ls8h.la", "127.0.0.0x1", "0.0.0.0", "00.00.00.00",
  "1.2.3.4%2e", "ab%2Ecd", "\u0661.com", "a\u05d0.com", "EXa%4dple.CoM", "xn--nxasmq6b.com", "[::ffff:7f00:1]",
  "[0:0::0:1]", "0x7F.1", "[::127.0.0.1]", "[1:2:3:4:5:6:1.2.3.4]", "[1:2:3:4:5:6:7:1.2.3.4]", "\u4f8b\u3048.jp",
  "%F0%9F%98%80.com", "a%C3%A9.com", "a%ff.com", "\u00df", "xn--zca.com", "127.0.0.1%00", "1.2.3.0x", "0xffffffff",
  "01.02.03.0377", "1.2.3.4.", "1.2.3.4..", "[::%31]", "\u3002a.com", "a\u3002b.com", "\u2488.com"];
const ports = ["", "", "", ":", ":80", ":443", ":8787", ":0", ":65535", ":65536", ":080", ":8a", ":-1", ":21",
  ":00000000000000000443"];
const paths = ["", "", "/", "/account", "/account/", "/Account", "/a/./b", "/a/../b", "/../..", "/%2e/", "/a/%2E%2e/b",
  "/a b", "/a\\b", "/\u00fc", "//x", "/a^b{c}`d|e", "/.", "/..", "/C:/x", "/C|/x", "/pair", "/a/.%2E/",
  "/%2e%2E", "\\x", "x/y", "/a\"<>", "/\u{1f600}", "/a%zzb", "/a%41"];
const queries = [null, null, "", "a=b", "a b'c\"<>", "\u00fc", "x?y", "%41", "a\u0000b"];
const fragments = [null, null, "", "connect=abc", "share=xyz", "a b<>`\"", "\u00fc", "%41", "x#y", "a\u007fb"];
const wrappers = [(s) => s, (s) => s, (s) => s, (s) => " " + s + " ", (s) => s.replace("/", "\t/"),
  (s) => "\u0000" + s, (s) => s + "\n", (s) => s.slice(0, Math.max(0, s.length - 1))];

const fixed = [
  "http://127.0.0.1:8787/account#connect=AAAA", "HTTP://127.0.0.1:8787/account#share=x", "https://orvel.io/account",
  "https://orvel.io:443/account?", "https://user@orvel.io/account", "https://:pw@orvel.io/account", "http://[::1]:3000/",
  "http://127.5.6.7:9/", "https://example.com:8443/", "https://example.com/cb", "http://localhost/",
  "foo:a b ?x", "foo:/.//x", "foo://", "foo://h/a^", "file:///C|/x", "file://localhost/x", "file:C:/x", "file:/x",
  "file://h/../x", "file:///..", "file://C:/x", "blob:https://orvel.io/uuid", "blob:foo:bar", "mailto:a@b",
  "https://a@b@c/", "http://\u00e9x.com", "http:/example.com", "http:example.com", "https:\\\\example.com\\a",
  "ws://h:80/", "wss://h:443/", "ftp://h:21/", "http://h/?#", "http://h?#", "http://h#", "https://h/account/",
  "orvel://join?x", "javascript:alert(1)", "data:text/plain,hi", "nonhier:/.//p", "sc://\u00f1/x", "sc://%/",
  "sc://@/", "sc://te@s:t@/", "sc://:/", "sc://:12/", "sc://[/", "sc://\\/", "sc://]/", "http://%E2%88%9A.com/",
  "foo://h/..", "foo://h/a/..", "foo://h/a/../..", "foo://h/./..", "foo:/a/../..", "file:///u:x/..", "file:///u|x/..",
  "file:///1:/..", "http://h/a/../..", "foo://h/%2e", "http://a\u05d0.com/", "http://\u0661.com/",
];

const links = [...fixed];
while (links.length < 4000) {
  let link = pick(schemes) + pick(separators) + pick(userinfos) + pick(hosts) + pick(ports) + pick(paths);
  const q = pick(queries);
  if (q !== null) link += "?" + q;
  const f = pick(fragments);
  if (f !== null) link += "#" + f;
  links.push(pick(wrappers)(link));
}

const fields = ["href", "protocol", "username", "password", "host", "hostname", "port", "pathname", "search", "hash",
  "origin"];
function expected(link) {
  let u;
  try {
    u = new URL(link);
  } catch {
    return { ok: false };
  }
  const out = { ok: true };
  for (const f of fields) out[f] = u[f];
  return out;
}

const run = spawnSync(probe, [], { input: links.map((l) => JSON.stringify(l)).join("\n") + "\n",
  maxBuffer: 64 << 20 });
if (run.status !== 0) {
  console.error("probe failed", run.status, run.stderr?.toString());
  process.exit(1);
}
const lines = run.stdout.toString().split("\n").filter((l) => l.length > 0);
if (lines.length !== links.length) {
  console.error(`probe answered ${lines.length} lines for ${links.length} links`);
  process.exit(1);
}
let mismatches = 0, accepted = 0;
links.forEach((link, i) => {
  const want = expected(link);
  const got = JSON.parse(lines[i]);
  if (want.ok) accepted++;
  const bad = want.ok !== got.ok ? ["ok"] : want.ok ? fields.filter((f) => want[f] !== got[f]) : [];
  if (bad.length > 0) {
    mismatches++;
    if (mismatches <= 40) {
      console.error(`mismatch for ${JSON.stringify(link)}:`);
      for (const f of bad) console.error(`  ${f}: node ${JSON.stringify(want[f])}, ours ${JSON.stringify(got[f])}`);
    }
  }
});
const unique = new Set(links).size;
console.log(`${links.length} links (${unique} distinct, ${accepted} accepted by Node), ${mismatches} mismatches`);
process.exit(mismatches === 0 ? 0 : 1);
