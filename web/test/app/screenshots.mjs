// Screenshots of the workbench's main views for the README: node web/test/app/screenshots.mjs
import path from "node:path";
import * as S from "./support.mjs";

const out = path.join(S.root, "docs");
const browser = await S.launch();
const { page } = await S.openApp(browser, S.fileUrl(), { width: 1280, height: 760 });
await page.getByTestId("open").setInputFiles(path.join(S.root, "examples/example.sti"));
await page.locator('[data-testid=page-tile][data-page="0"][data-drawn]').waitFor();
await page.locator('[data-testid=page-tile][data-page="1"]').click();
await page.getByTestId("zoom").selectOption("8");
await page.getByTestId("frames").fill("0-3");
await page.getByTestId("fps").fill("4");
await page.getByTestId("onion").check().catch(() => page.locator("#onion").check());
await page.getByTestId("play").click();
const box = await page.getByTestId("page-canvas").boundingBox();
await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
await page.waitForTimeout(600);
await page.screenshot({ path: path.join(out, "workbench.png") });
await page.getByTestId("play").click();
const idx = await page.evaluate(() => Number(/index (\d+)/.exec(document.querySelector("[data-testid=inspector]").textContent)?.[1] || 1));
await page.locator(`[data-testid=palette] [data-index="${idx}"]`).click();
await page.waitForTimeout(200);
await page.screenshot({ path: path.join(out, "workbench-palette.png") });
await browser.close();
console.log("screenshots in docs/");
