// Puts the web build together (tools/web runs it after linking the engine):
//   kova-worker.js  the worker: the engine's script with its WebAssembly inlined
//   kova.mjs        the module, with the worker inlined (started from a blob: address)
//   index.html      the page: style, script, worker and WebAssembly in one file, with a
//                   Content-Security-Policy that allows no network request at all
// Usage: node web/build.mjs ENGINE_DIR OUT_DIR   (ENGINE_DIR holds engine.mjs and engine.wasm)
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import * as esbuild from "esbuild";

const here = dirname(fileURLToPath(import.meta.url));
const [engineDir, outDir] = process.argv.slice(2).map((p) => resolve(p));
if (!engineDir || !outDir) {
  console.error("usage: node web/build.mjs ENGINE_DIR OUT_DIR");
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });

const common = { bundle: true, minify: true, write: false, target: "es2020", legalComments: "none", logLevel: "warning" };

function virtual(modules) {
  return {
    name: "kova-virtual",
    setup(build) {
      build.onResolve({ filter: /^kova:/ }, (args) => ({ path: args.path, namespace: "kova" }));
      build.onLoad({ filter: /.*/, namespace: "kova" }, (args) => modules[args.path]());
    },
  };
}

const text = (result) => result.outputFiles[0].text;

const workerCode = text(
  await esbuild.build({
    ...common,
    entryPoints: [join(here, "src/worker.js")],
    format: "iife",
    // The engine's loader looks at import.meta only to find a .wasm file it is never asked for.
    define: { "import.meta.url": JSON.stringify("file:///kova/engine.mjs") },
    plugins: [
      virtual({
        "kova:engine": () => ({ contents: readFileSync(join(engineDir, "engine.mjs")), loader: "js", resolveDir: engineDir }),
        // Gzipped, and unpacked by the worker with DecompressionStream: a third less page.
        "kova:wasm": () => ({ contents: gzipSync(readFileSync(join(engineDir, "engine.wasm")), { level: 9 }), loader: "binary" }),
      }),
    ],
  }),
);

// The worker's source as a string literal that is also safe inside an HTML script element.
const workerModule = () => ({
  contents: `export default ${JSON.stringify(workerCode).replace(/<\//g, "<\\/")};`,
  loader: "js",
});

// The module and the page's script: the same code around the worker's source.
const withWorker = async (entry, format) =>
  text(
    await esbuild.build({
      ...common,
      entryPoints: [join(here, entry)],
      format,
      nodePaths: [join(here, "node_modules")],
      plugins: [virtual({ "kova:worker-source": workerModule })],
    }),
  );
const moduleCode = await withWorker("src/kova.js", "esm");
const pageCode = await withWorker("src/page.js", "iife");
if (/<\/script|<!--/i.test(pageCode)) throw new Error("the page's script holds </script or <!--");

const style = readFileSync(join(here, "src/page.css"), "utf8");
const sha = (s) => `'sha256-${createHash("sha256").update(s, "utf8").digest("base64")}'`;
// default-src 'none' forbids every fetch, XMLHttpRequest, WebSocket, image, font and frame:
// the page cannot reach the network once it is loaded. The worker comes from a blob:
// address and inherits this policy.
const csp = [
  "default-src 'none'",
  `script-src ${sha(pageCode)} 'wasm-unsafe-eval'`,
  `style-src ${sha(style)}`,
  "worker-src blob:",
  "img-src data:",
  "base-uri 'none'",
  "form-action 'none'",
].join("; ");

const template = readFileSync(join(here, "src/index.html"), "utf8");
const page = template
  .replace("<!--CSP-->", `<meta http-equiv="Content-Security-Policy" content="${csp}">`)
  .replace("<!--STYLE-->", () => `<style>${style}</style>`)
  .replace("<!--SCRIPT-->", () => `<script>${pageCode}</script>`);

writeFileSync(join(outDir, "kova-worker.js"), workerCode);
writeFileSync(join(outDir, "kova.mjs"), moduleCode);
writeFileSync(join(outDir, "index.html"), page);
for (const name of ["index.html", "kova.mjs", "kova-worker.js"]) {
  const bytes = readFileSync(join(outDir, name));
  console.log(`${name}: ${bytes.length} bytes, ${gzipSync(bytes, { level: 9 }).length} gzipped`);
}
