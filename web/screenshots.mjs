// Makes the README's pictures of the page: demo.zut open and tested, at a desktop's and at a
// phone's width, into docs/. Run after tools/web: node web/screenshots.mjs
import path from "node:path";
import { pathToFileURL } from "node:url";
import * as t from "./test/support.mjs";

const browser = await t.launch();
const shots = [
  { file: "web-desktop.png", width: 1100, height: 800, scale: 1 },
  { file: "web-phone.png", width: 390, height: 844, scale: 1 },
];
for (const { file, width, height, scale } of shots) {
  const page = await browser.newPage();
  await page.setViewport({ width, height, deviceScaleFactor: scale });
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
  await page.goto(pathToFileURL(path.join(t.webDir, "index.html")).href);
  await (await page.$("#file")).uploadFile(path.join(t.root, "examples/demo.zut"));
  await page.waitForSelector("#archive:not([hidden])");
  await page.click("#test");
  await page.waitForFunction(() => document.getElementById("summary").textContent);
  await page.click('input[aria-label="Select DOCS"]');
  await page.screenshot({ path: path.join(t.root, "docs", file), fullPage: true });
  await page.close();
}
await t.closeBrowser(browser);
