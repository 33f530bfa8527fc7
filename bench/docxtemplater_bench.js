// Renders the same table with docxtemplater: node docxtemplater_bench.js WORKDIR N
const fs = require("fs");
const path = require("path");
const PizZip = require("pizzip");
const Docxtemplater = require("docxtemplater");

const dir = process.argv[2];
const n = process.argv[3];
const template = fs.readFileSync(path.join(dir, "template_dt.docx"));
const rows = JSON.parse(fs.readFileSync(path.join(dir, `rows_${n}.json`), "utf8"));
const t0 = process.hrtime.bigint();
const zip = new PizZip(template);
const doc = new Docxtemplater(zip, { paragraphLoop: true });
let total = 0;
for (const r of rows) total += Number(r.amount);
doc.render({ rows, total: String(total) });
const buf = doc.getZip().generate({ type: "nodebuffer", compression: "DEFLATE", compressionOptions: { level: 6 } });
fs.writeFileSync(path.join(dir, `report_dt_${n}.docx`), buf);
const s = Number(process.hrtime.bigint() - t0) / 1e9;
console.log(`docxtemplater rows=${n} seconds=${s.toFixed(3)} size=${buf.length}`);
