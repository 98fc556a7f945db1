// A local chain for the date-stamp end-to-end tests (lookup and verifier).
//
//   node scripts/ganache/notarize.mjs [--pending] MANIFEST_HASH
//
// Starts ganache on 127.0.0.1 (a free port), sends from its first account a
// transaction whose data is notarize(bytes32) with MANIFEST_HASH as argument,
// plus one transaction that calls another function, both mined, and prints
// one JSON line:
//   {"url": "http://127.0.0.1:PORT", "txHash": "0x…", "otherTxHash": "0x…", "contract": "0x…",
//    "blockNumber": N, "blockTimestamp": T}
// where N is the block that holds txHash and T that block's time in seconds
// since the epoch, both as ganache itself reports them.
// With --pending it then stops the miner and sends the same notarize call
// once more; that transaction stays pending (no block) for the helper's whole
// life, and the line also carries its hash as "pendingTxHash".
// It then serves until its standard input closes, or for at most
// SIGILMARK_GANACHE_LIFETIME seconds (default 120), and stops by itself.
//
// Exit codes: 0 after a normal stop, 3 when ganache cannot be loaded or
// cannot start, 1 for anything else (bad argument, failed transaction).
import net from "node:net";

// The first 4 bytes of keccak256("notarize(bytes32)").
const NOTARIZE_SELECTOR = "cbef362f";
// transfer(address,uint256): a call of some other function.
const OTHER_SELECTOR = "a9059cbb";
// Where the test's registry would live; no code is deployed there, the
// lookup reads only the transaction.
const REGISTRY_ADDRESS = "0x5161c11a7e0000000000000000000000000d47e5";

function fail(code, message) {
  process.stderr.write(`ganache helper: ${message}\n`);
  process.exit(code);
}

const USAGE = "usage: notarize.mjs [--pending] MANIFEST_HASH (64 hex digits)";
const args = process.argv.slice(2);
const withPending = args[0] === "--pending";
if (withPending) {
  args.shift();
}
const manifestArg = args[0] ?? "";
if (args.length !== 1 || !/^(0x)?[0-9a-fA-F]{64}$/.test(manifestArg)) {
  fail(1, USAGE);
}
const manifestHex = manifestArg.replace(/^0x/, "").toLowerCase();

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

let ganache;
try {
  ganache = (await import("ganache")).default;
} catch (error) {
  fail(3, `ganache is not installed (${error.message}); run scripts/setup-node-tools.sh`);
}

let server;
let port;
try {
  port = await freePort();
  server = ganache.server({
    logging: { quiet: true },
    wallet: { deterministic: true, totalAccounts: 1 },
    miner: { instamine: "eager" },
    chain: { chainId: 1337 },
  });
  await server.listen(port, "127.0.0.1");
} catch (error) {
  fail(3, `ganache could not start: ${error.message}`);
}

let stopping = false;
async function stop(code) {
  if (stopping) {
    return;
  }
  stopping = true;
  try {
    await server.close();
  } finally {
    process.exit(code);
  }
}

try {
  const provider = server.provider;
  const [from] = await provider.request({ method: "eth_accounts", params: [] });
  const send = (data) =>
    provider.request({
      method: "eth_sendTransaction",
      params: [{ from, to: REGISTRY_ADDRESS, data, gas: "0x30000" }],
    });
  const txHash = await send(`0x${NOTARIZE_SELECTOR}${manifestHex}`);
  const otherTxHash = await send(`0x${OTHER_SELECTOR}${manifestHex}`);
  const mined = await provider.request({ method: "eth_getTransactionByHash", params: [txHash] });
  const minedBlock = await provider.request({
    method: "eth_getBlockByNumber",
    params: [mined.blockNumber, false],
  });
  const chain = {
    url: `http://127.0.0.1:${port}`,
    txHash,
    otherTxHash,
    contract: REGISTRY_ADDRESS,
    blockNumber: Number(BigInt(mined.blockNumber)),
    blockTimestamp: Number(BigInt(minedBlock.timestamp)),
  };
  if (withPending) {
    // With the miner stopped, eager instamine no longer mines: the call is
    // accepted into the pool and answered with blockNumber null.
    await provider.request({ method: "miner_stop", params: [] });
    chain.pendingTxHash = await send(`0x${NOTARIZE_SELECTOR}${manifestHex}`);
    const pending = await provider.request({
      method: "eth_getTransactionByHash",
      params: [chain.pendingTxHash],
    });
    if (pending === null || pending.blockNumber !== null) {
      throw new Error("the pending transaction was mined or is not known");
    }
  }
  process.stdout.write(`${JSON.stringify(chain)}\n`);
} catch (error) {
  process.stderr.write(`ganache helper: ${error.message}\n`);
  await stop(1);
}

const lifetimeSeconds = Number(process.env.SIGILMARK_GANACHE_LIFETIME ?? "120");
setTimeout(() => stop(0), lifetimeSeconds * 1000);
process.stdin.on("end", () => stop(0));
process.stdin.on("close", () => stop(0));
process.stdin.resume();
process.on("SIGTERM", () => stop(0));
