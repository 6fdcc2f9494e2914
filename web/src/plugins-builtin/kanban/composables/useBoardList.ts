// The board list's state: the board being renamed, the new board's name
// while it is typed, and deleting a board (its cards go to the trash). The
// kanban view keeps it, so a new board asked for while the list's pane is
// folded is there when it opens.
import { nextTick, ref } from 'vue'
import { t } from '@/i18n'
import { confirmDialog } from '@/services/confirm'
import type { Board } from '../kanbanService'
import type { useKanbanStore } from '../store'

export function useBoardList(store: ReturnType<typeof useKanbanStore>, fail: (err: unknown) => void) {
  const renamingBoard = ref<string | null>(null)
  const boardName = ref('')
  const addingBoard = ref(false)
  const newBoardName = ref('')

  async function openNewBoard() {
    addingBoard.value = true
    newBoardName.value = ''
    await nextTick()
    document.querySelector<HTMLInputElement>('[data-testid="kb-new-board"]')?.focus()
  }
  async function submitBoard() {
    // Enter closes the input, whose blur then arrives too: only the first one creates.
    if (!addingBoard.value) return
    const name = newBoardName.value.trim()
    addingBoard.value = false
    newBoardName.value = ''
    if (name) await store.createBoard(name).catch(fail)
  }
  async function startRenameBoard(b: Board) {
    renamingBoard.value = b.id
    boardName.value = b.name
    await nextTick()
    document.querySelector<HTMLInputElement>(`[data-board-rename="${b.id}"]`)?.select()
  }
  async function saveBoardName(b: Board) {
    if (renamingBoard.value !== b.id) return
    renamingBoard.value = null
    await store.renameBoard(b.id, boardName.value).catch(fail)
  }
  const cancelRename = () => void (renamingBoard.value = null)
  const cancelNewBoard = () => void (addingBoard.value = false)
  async function removeBoard(b: Board) {
    const n = await store.countBoardCards(b.id)
    const message = [t('kanban.boardPrefix'), `“${b.name}”`, t('kanban.boardDeleteNote'), n > 0 ? t('kanban.boardCardsToTrash', { n }) : ''].filter((x) => x).join(' ')
    if (await confirmDialog({ title: t('kanban.deleteBoard2'), message, confirmText: t('confirm.delete'), danger: true })) await store.deleteBoard(b.id).catch(fail)
  }

  return { renamingBoard, boardName, addingBoard, newBoardName, openNewBoard, submitBoard, cancelNewBoard, startRenameBoard, saveBoardName, cancelRename, removeBoard }
}

export type BoardList = ReturnType<typeof useBoardList>
