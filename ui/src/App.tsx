import "./app.css";

// The root of the page. Until its screens exist it shows a plain placeholder.
export default function App() {
  return (
    <main className="placeholder">
      <h1>Quorvane</h1>
      <p>Bulk offload + upload for photographers</p>
    </main>
  );
}
