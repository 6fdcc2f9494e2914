// Dates, recurrence, quick entry and ordering: the small pure functions the
// tasks, kanban, calendar and contacts features share.
export * from './dateKeys'
export * from './recurrence'
export * from './quickEntry'
export * from './ordering'
export { foldForSearch } from '@/services/fold'
export * from './birthdays'
export * from './format'
